// The launcher session: the platform window, a model built from the caller's
// block and descriptor, the theme of the console, the frame loop; on PLAY the
// block is written back with the path to launch.
#include "launcher/platform/tovrel_launcher_window.h"

#include <cstdio>
#include <memory>

#include "launcher/binds/launcher_binds.h"
#include "launcher/model/launcher_boot_timing.h"
#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_init.h"
#include "launcher/platform/launcher_backend.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/views/launcher_file_picker.h"
#include "launcher/views/launcher_theme.h"

namespace {
char g_last_relaunch_exe[512];
}

int tovrel_launcher_run_window(const char *title, TovrelLauncherCSettings *settings,
                               const TovrelLauncherCGameInfo *game, const char *, const char *rom_path, char *out,
                               size_t out_size) {
    g_last_relaunch_exe[0] = '\0';
    launcher_boot_timing_mark("oxu:run_window:enter");
    LauncherPlatform platform{};
    if (!launcher_platform_open(&platform, title ? title : "Launcher", 1100, 880)) return 2;
    // The model is big (texts inline): it lives on the heap for the session.
    auto model = std::make_unique<LauncherModel>();
    LauncherModel *m = model.get();
    if (game) {
        launcher_platform_set_icon(&platform, game->window_icon_path);
        launcher_model_init(m, settings, game, rom_path);
        launcher_binds_load(m, game->config_ini_path, game->keybinds_ini_path);
    } else {
        launcher_model_init(m, settings, nullptr, rom_path);
        launcher_binds_load(m, nullptr, nullptr);
    }
    // A new session (a rematch's launcher, say) starts with no browser open.
    g_rom_picker.open = false;
    g_disc_slot_target = -1;
    launcher_boot_timing_mark("oxu:model+binds_ready");
    const LauncherTheme theme = launcher_theme_for(game ? game->console_id : nullptr);
    const int result = launcher_backend_run(&platform, m, theme);
    launcher_platform_close(&platform);
    if (result != 1 && result != 3) return 1;
    launcher_model_commit(m, settings);
    if (out && out_size) {
        const char *effective = launcher_model_effective_rom_path(m);
        std::snprintf(out, out_size, "%s", effective && effective[0] ? effective : rom_path ? rom_path : "");
    }
    if (result == 1) return 0;
    if (m->rebuilt_path[0]) std::snprintf(g_last_relaunch_exe, sizeof g_last_relaunch_exe, "%s", m->rebuilt_path);
    return 3;
}

int tovrel_launcher_relaunch_exe(char *out, size_t size) {
    if (!out || size == 0 || !g_last_relaunch_exe[0]) return 0;
    std::snprintf(out, size, "%s", g_last_relaunch_exe);
    return 1;
}
