#pragma once
// The launcher's automation script (LNG_SCRIPT: commands separated by ";",
// one run per frame after drawing and before presenting) and the PNG capture
// of the window, for unattended runs and screenshots.
struct LauncherModel;
struct LauncherPlatform;

constexpr int kLauncherScriptMax = 64;

// Parses LNG_SCRIPT (nothing when unset or empty). The command index and the
// frames to skip carry on across launcher sessions.
void launcher_debug_init();
void launcher_debug_step(LauncherPlatform *p, LauncherModel *m);
bool launcher_debug_active();
// The parsed commands (for tests): their number, and command i.
int launcher_debug_command_count();
const char *launcher_debug_command(int i);
// Starts the script from its first command again (tests run several sessions).
void launcher_debug_rewind();

// Called once per frame, before the script's step (tests drive pads frame by
// frame through it); null: none. The frame count starts at 0 each session.
using LauncherFrameHook = void (*)(LauncherModel *m, int frame);
void launcher_debug_set_frame_hook(LauncherFrameHook hook);

// Writes the current framebuffer (width x height pixels from (0, 0)) as an
// RGB PNG, top row first; 1 on success.
int launcher_capture_png(const char *path, int width, int height);
