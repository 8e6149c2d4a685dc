#pragma once
// Boot step: the host side of a session. SDL hints and initialisation, stick
// dead zones, the audio stream, the window with its icon, and either the
// OpenGL presenter or the SDL software present path. Main thread only.
#include <SDL2/SDL.h>

#include <cstdint>

extern SDL_Window *sdl_window;
extern SDL_Renderer *sdl_renderer;
extern SDL_Texture *sdl_texture;
extern uint32_t *sdl_pixel_buf;  // staging: 640 × 576 pixels per unit of scale squared, grown for wider pictures
extern int g_logical_w;
extern bool g_gl_active;
extern bool g_vk_active;  // the Vulkan renderer presents (never in this build)

// The OpenGL presenter's start on a window created for OpenGL; returns
// non-zero when its context is up. Installed by the presenter; without one,
// the OpenGL choice falls back to the SDL software path.
typedef int (*HostGlPresenterInit)(SDL_Window *window);
void host_set_gl_presenter(HostGlPresenterInit init);

struct HostBringupParams {
    const char *program_path;
    const char *title;
    bool netplay;
    int deadzone;               // the shared setting; negative: default
    const int *port_deadzones;  // 4 values; negative: the shared one; may be null
};

// Runs the bring-up. Returns 0, or 1 after a fatal failure (its line is on
// stderr); the caller ends the process with that code.
int host_bringup(const HostBringupParams &p);
// Destroys what host_bringup created (window, presenter path, audio device);
// SDL itself stays initialised.
void host_teardown();

struct HostWindowSize {
    int w, h;
};
// Window size for the width setting `win_w` (0 or below: the whole usable
// width) inside the usable bounds (0 when unknown), at aspect num:den.
HostWindowSize host_window_size(int win_w, int bounds_w, int bounds_h, int num, int den);

// A dead-zone setting in raw axis units: negative gives `fallback`,
// otherwise clamped to 0..32767.
int host_deadzone_value(int setting, int fallback);
