/*
 * Keeps one installed window function and a preserve-SDL flag, and forwards each run to that
 * function with a null title replaced by "Launcher", or answers 2 when the window, the settings or
 * the game descriptor is missing.
 */
#include "launcher/tovrel_launcher_window.h"

namespace {

TovrelLauncherWindowFn s_window = nullptr;
int s_preserve_sdl = 0;

}  // namespace

void tovrel_launcher_install_window(TovrelLauncherWindowFn fn) { s_window = fn; }
void tovrel_launcher_set_preserve_sdl(int preserve) { s_preserve_sdl = preserve; }
int tovrel_launcher_preserve_sdl() { return s_preserve_sdl; }

int tovrel_launcher_run_window(const char *title, TovrelLauncherCSettings *settings,
                               const TovrelLauncherCGameInfo *game, const char *exe_dir, const char *disc_path,
                               char *out, size_t out_size) {
    if (!s_window || !settings || !game)
        return 2;
    return s_window(title ? title : "Launcher", settings, game, exe_dir, disc_path, out, out_size);
}
