#pragma once
// Where one SDL event of the launcher window goes: to Dear ImGui, or to the
// binding, hotkey or camera capture the model has armed (which then stores
// the key, mouse button or gamepad control and ends or advances). Window
// thread only.
#include <SDL.h>

struct LauncherModel;
struct LauncherPlatform;

// A gamepad axis counts from this magnitude on (the N64 field capture wants
// strictly more).
constexpr int kLauncherAxisThreshold = 20000;

struct LauncherRouteState {
    bool pad_nav_armed;  // a pad button was pressed outside any capture: pad navigation on
};

// Routes `e`; true when Dear ImGui should see it. A quit or close request
// sets the platform's quit flag first (the platform may be null).
bool launcher_route_event(LauncherModel *m, LauncherPlatform *p, LauncherRouteState *state, const SDL_Event &e);

// The D-pad capture by polling, for pads whose D-pad sends no events: run
// once per frame.
void launcher_poll_dpad_capture(LauncherModel *m);

// Whether any capture (binding, hotkey, camera) is running.
bool launcher_any_capture(const LauncherModel *m);
