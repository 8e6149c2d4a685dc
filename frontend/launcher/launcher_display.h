#pragma once
// Whether a launcher window could be seen: a window on SDL's offscreen or
// dummy video driver, or with no X11 or Wayland display named, is one nobody
// can see or press, so start-up treats it as a window that did not open.

// True when DISPLAY or WAYLAND_DISPLAY names a display and SDL_VIDEODRIVER is
// neither "offscreen" nor "dummy".
bool launcher_display_present();
