#include "frontend/launcher/launcher_display.h"

#include <strings.h>

#include <cstring>

#include "platform/env/psx_env.h"

namespace {

bool named(const char *name) {
    const char *v = psx_env_host(name);
    return v && v[0];
}

// SDL2 takes the first name of a comma-separated list of drivers it tries in
// order; a list that starts with a headless driver draws nowhere visible.
bool headless_driver(const char *driver) {
    if (!driver) return false;
    for (const char *name : {"offscreen", "dummy"}) {
        const size_t n = std::strlen(name);
        if (strncasecmp(driver, name, n) == 0 && (driver[n] == 0 || driver[n] == ',')) return true;
    }
    return false;
}

}  // namespace

bool launcher_display_present() {
    if (headless_driver(psx_env_host("SDL_VIDEODRIVER"))) return false;
    return named("DISPLAY") || named("WAYLAND_DISPLAY");
}
