// Whether the launcher window's close keeps SDL up (kept apart from the
// window itself, which test programs may replace at link time).
#include "launcher/launcher_platform.h"
#include "launcher/tovrel_launcher_window.h"

namespace {
int s_preserve_sdl = 0;
}

void tovrel_launcher_set_preserve_sdl(int preserve) {
    s_preserve_sdl = preserve;
    launcher_platform_set_quit_sdl(preserve ? 0 : 1);
}

int tovrel_launcher_preserve_sdl() { return s_preserve_sdl; }
