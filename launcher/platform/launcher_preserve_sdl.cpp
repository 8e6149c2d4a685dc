// Whether the launcher window's close keeps SDL up (kept apart from the
// window itself, which test programs may replace at link time).
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/tovrel_launcher_window.h"

void tovrel_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve ? 0 : 1); }
