/*
 * Loads settings.toml and lays it over the values the game's configuration has already put in the
 * start-up state and the globals. Keys present in the file replace those values, and absent ones
 * leave them alone. Legacy values that now belong to mods are then cleared, environment switches
 * are applied, and the writable-state directory is fixed last. The order carries the precedence:
 * environment switches come after the clearing so that they survive it, and a directory from the
 * command line beats the one in the file.
 */
#include "frontend/settings/settings_apply.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "devices/sio/sio.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/settings_table.h"
#include "frontend/startup/command_line.h"
#include "frontend/startup/runtime_paths.h"
#include "frontend/startup/startup_trace.h"
#include "platform/env/psx_env.h"
#include "runtime/bios_hle/guest_tty.h"

namespace fs = std::filesystem;
using PSXTovrelV4::UserSettings;

namespace {

// The pad mode that, when the four ports share it under a lock, forces digital pads.
constexpr int kDigital = 2;

// The renderer (the Vulkan fallback and the note that settings.toml chose
// it), the window width and the values start-up keeps apart from the table.
void apply_video(const UserSettings &us, StartupState &st) {
    if (us.renderer.set) {
        int renderer = us.renderer.value;
        if (renderer == 2 && !st.offer_vulkan) {
            printf(
                "psxtovrel: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                "using OpenGL.\n");
            renderer = 1;
        }
        startup_set(g_video_renderer, renderer, "g_video_renderer");
        // Set even when the Vulkan request was turned into OpenGL, since the choice still came
        // from the file.
        st.renderer_from_settings = true;
    }
    // An empty string counts as not given, so it cannot blank a name that is already there.
    if (us.player_name.set && !us.player_name.value.empty()) st.player_name = us.player_name.value;
    if (us.lobby_url.set && !us.lobby_url.value.empty()) g_lnch_lobby_url = us.lobby_url.value;
    if (us.window_width.set) {
        startup_set(g_video_win_w, us.window_width.value, "g_video_win_w");
        // A width of 0 or less is stored but does not count as the user's explicit choice.
        if (us.window_width.value > 0) g_video_win_w_explicit = true;
    }
    if (us.turbo_loads.set && us.turbo_loads.value)
        printf(
            "psxtovrel: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
            "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
}

void apply_paths_and_pads(const UserSettings &us, CommandLine &cl, StartupState &st) {
    // A BIOS named on the command line wins. Otherwise the file's path is taken and marked as
    // chosen in the same way.
    if (us.bios_path.set && !us.bios_path.value.empty() && !cl.bios_chosen) {
        cl.bios_path = us.bios_path.value.string();
        cl.bios_chosen = true;
    }
    // Provisional: settings_settle_state_dir() replaces it when the command line names a
    // directory.
    if (us.memcard_dir.set) st.state_dir = us.memcard_dir.value.string();
    if (us.card1.set) st.card1 = us.card1.value;
    if (us.card2.set) st.card2 = us.card2.value;
    if (us.multitap_analog.set) {
        // The same value goes to the start-up state, the serial port code and the launcher, which
        // have to agree.
        st.multitap_analog = us.multitap_analog.value;
        STARTUP_CALL(sio_set_multitap_analog, us.multitap_analog.value);
        startup_set(g_lnch_multitap_analog, us.multitap_analog.value, "g_lnch_multitap_analog");
    }
    for (int port = 0; port < 4; port++) {
        if (us.pad_device_set[port]) st.pad_devices[port] = us.pad_device[port];
        if (us.pad_mode_set[port]) st.pad_modes[port] = us.pad_mode[port];
        if (us.pad_deadzone_set[port]) st.pad_deadzones[port] = us.pad_deadzone[port];
    }
    if (us.deadzone.set) st.deadzone = us.deadzone.value;
}

// Runs in two steps, the later one winning: the file's disc path becomes the default, then a disc
// number replaces it if the game has several discs. A disc on the command line blocks both, though
// the number itself is still recorded.
void choose_disc(const UserSettings &us, const CommandLine &cl, StartupState &st) {
    if (us.disc_path.set && !us.disc_path.value.empty() && !cl.disc_path)
        st.default_disc = DiscPath(us.disc_path.value);
    const int discs = static_cast<int>(st.discs.size());
    // Disc numbers start at 1. With three discs, 5 becomes 3 and picks st.discs[2] below. The test
    // for at least one disc also keeps the clamp's limits in order.
    if (discs > 0 && us.disc_selected.set) st.disc_selected = std::clamp(us.disc_selected.value, 1, discs);
    if (!cl.disc_path && discs > 1 && us.disc_selected.set) {
        const fs::path &chosen = st.discs[st.disc_selected - 1];
        st.default_disc = DiscPath(chosen);
    }
}

void apply_pad_lock(const std::array<int, 4> &game_modes, StartupState &st) {
    // Cleared first, so a game without a lock does not keep an earlier 1.
    startup_set(g_force_digital_pads, 0, "g_force_digital_pads");
    if (!st.lock_mode) return;
    // Puts back the game's own modes, dropping the per-port modes the settings file has just
    // stored.
    st.pad_modes = game_modes;
    // The four ports must agree: {2, 2, 2, 2} forces digital pads, {2, 2, 2, 1} does not. Analog
    // multitap is then switched off as well, overriding the file's choice.
    if (std::all_of(game_modes.begin(), game_modes.end(), [](int m) { return m == kDigital; })) {
        startup_set(g_force_digital_pads, 1, "g_force_digital_pads");
        STARTUP_CALL(sio_set_multitap_analog, 0);
        startup_set(g_lnch_multitap_analog, 0, "g_lnch_multitap_analog");
    }
}

// Environment switches of this step: set means present; "" reads as 0.
bool env_value(PsxEnv id, int *out) {
    int64_t n = 0;
    // On false, *out is left untouched, so a caller can tell an absent switch from one set to 0.
    if (!psx_env_number(id, &n)) return false;
    *out = int(n);
    return true;
}

}  // namespace

void settings_apply(const UserSettings &us, CommandLine &cl, StartupState &st) {
    // Copied before anything from the file is applied, because apply_pad_lock() needs the modes as
    // the game set them.
    const std::array<int, 4> game_modes = st.pad_modes;
    settings_table_apply_file(us, st);
    apply_video(us, st);
    apply_paths_and_pads(us, cl, st);
    choose_disc(us, cl, st);
    int pads = std::clamp(st.players, 1, 4);
    // Without a multitap there are two ports: 4 players give 2 pads, while with a multitap they
    // give 4.
    if (!st.multitap && st.players > 2) pads = 2;
    startup_set(g_offline_pad_count, pads, "g_offline_pad_count");
    apply_pad_lock(game_modes, st);
}

// Must run before mods make their requests, or it would wipe them. A notice is printed only when
// there is a value to drop.
void settings_clear_mod_owned() {
    if (g_auto_skip_fmv) {
        printf("psxtovrel: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
        startup_set(g_auto_skip_fmv, 0, "g_auto_skip_fmv");
    }
    if (g_turbo_loads_enabled) {
        printf("psxtovrel: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
        startup_set(g_turbo_loads_enabled, 0, "g_turbo_loads_enabled");
    }
    if (g_frame_interpolation || g_frame_interpolation_fps) {
        printf("psxtovrel: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
        startup_set(g_frame_interpolation, 0, "g_frame_interpolation");
        startup_set(g_frame_interpolation_fps, 0, "g_frame_interpolation_fps");
    }
    // Compares the two numbers, not the ratio, so 8:6 is also rewritten to 4:3.
    if (g_video_aspect_num != 4 || g_video_aspect_den != 3) {
        printf("psxtovrel: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n", g_video_aspect_num,
               g_video_aspect_den);
        startup_set(g_video_aspect_num, 4, "g_video_aspect_num");
        startup_set(g_video_aspect_den, 3, "g_video_aspect_den");
    }
}

void settings_apply_env_overrides() {
    settings_table_apply_switches();  // input latency, vsync, frame interpolation and its rate
    int v = 0;
    if (env_value(PsxEnv::PSX_SMOOTH_60FPS, &v)) startup_set(g_smooth_60fps, v != 0, "g_smooth_60fps");
    if (env_value(PsxEnv::PSX_TTY, &v)) psx_guest_tty_set_echo(v != 0);
}

fs::path cli_state_dir(const std::string &value, const fs::path &exe_dir) {
    fs::path dir(value);
    // Relative paths start from the program's directory, not the working directory: "../saves"
    // with /opt/game becomes /opt/saves. The tidying is purely textual and does not look at the
    // disk.
    if (dir.is_relative()) dir = exe_dir / dir;
    return dir.lexically_normal();
}

// After a return of 0, state_dir holds a value, which game_options_startup() relies on to place
// its file. A return of 1 means the requested directory could not be created.
int settings_settle_state_dir(CommandLine &cl, StartupState &st, const fs::path &exe_dir) {
    if (cl.memcard_dir) {
        const fs::path dir = cli_state_dir(*cl.memcard_dir, exe_dir);
        // Card paths from the settings are dropped, so they do not point away from the directory
        // named on the command line.
        st.card1.reset();
        st.card2.reset();
        std::error_code ec;
        // A directory that already exists is not an error here.
        fs::create_directories(dir, ec);
        if (ec) {
            fprintf(stderr, "psxtovrel: cannot create --memcard-dir %s: %s\n", dir.string().c_str(),
                    ec.message().c_str());
            return 1;
        }
        st.state_dir = dir.string();
        printf("psxtovrel: CLI writable-state directory = %s\n", st.state_dir->c_str());
    } else if (!st.state_dir) {
        st.state_dir = exe_dir.string();
    }
    return 0;
}

int settings_startup(CommandLine &cl, StartupState &st, const fs::path &exe_dir) {
    const fs::path path = exe_dir / "settings.toml";
    g_lnch_settings_path = path.string();
    PSXTovrelV4::UserSettings us = PSXTovrelV4::load_user_settings(path);
    if (us.parse_error) {
        const PSXTovrelV4::BrokenSettingsNotice notice = PSXTovrelV4::set_aside_broken_settings(path, us.error);
        launcher_warning(notice.title, notice.text);
        // Starts again from defaults, so nothing read before the parse error is applied.
        us = PSXTovrelV4::UserSettings{};
    }
    settings_apply(us, cl, st);
    settings_clear_mod_owned();
    settings_apply_env_overrides();
    return settings_settle_state_dir(cl, st, exe_dir);
}
