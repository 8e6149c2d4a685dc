#include "frontend/launcher/launcher_pass.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "config/text/config_helpers.h"
#include "devices/audio/audio_output.h"
#include "devices/sio/sio.h"
#include "diagnostics/crash/psx_stop.h"
#include "frontend/boot/bios_resolve.h"
#include "frontend/boot/boot_session.h"
#include "frontend/boot/disc_launch.h"
#include "frontend/boot/session_bios.h"
#include "frontend/frame/host_volume.h"
#include "frontend/launcher/launcher_adapter.h"
#include "frontend/launcher/launcher_block.h"
#include "frontend/launcher/launcher_display.h"
#include "frontend/launcher/launcher_netplay.h"
#include "frontend/netplay/netplay_barrier.h"
#include "frontend/netplay/netplay_present_setup.h"
#include "frontend/present/host_osd.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/settings_table.h"
#include "frontend/startup/runtime_paths.h"
#include "frontend/startup/sidecar_cache.h"
#include "frontend/startup/startup.h"
#include "launcher/model/launcher_boot_timing.h"
#include "launcher/platform/tovrel_launcher_window.h"
#include "mods/runtime/mod_runtime.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/session/psx_netplay_config.h"
#include "platform/env/psx_env.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_bios_backend.h"
#include "state/rewind/psx_rewind.h"

namespace fs = std::filesystem;
using PSXTovrelV4::UserSettings;

std::string g_lnch_netplay_game_name = "PSX";

namespace {

constexpr size_t kOutputSize = 1024;
constexpr const char *kBuiltinBios = "bios/openbios.bin";

// The path made canonical when it exists (absolute when that fails), else empty.
fs::path existing_canonical(const fs::path &p) {
    std::error_code ec;
    if (p.empty() || !fs::exists(p, ec)) return {};
    fs::path c = fs::canonical(p, ec);
    if (ec) c = fs::absolute(p, ec);
    return c;
}

bool bios_choice_offered() { return psx_bios_has_selectable() || psx_bios_registry_count == 0; }

std::string game_title(const StartupState &st) { return st.game_name.empty() ? "PSX" : st.game_name; }

int language_index(const StartupState &st) {
    for (size_t i = 0; i < st.languages.size(); i++)
        if (st.languages[i].code == st.language) return int(i);
    return 0;
}

// The settings in force as a user-settings record, every flag raised.
UserSettings settings_in_force(const Startup &s) {
    const StartupState &st = s.st;
    UserSettings us;
    auto put = [](auto &setting, auto value) {
        setting.set = true;
        setting.value = value;
    };
    settings_table_in_force(st, us);
    if (!st.player_name.empty()) put(us.player_name, st.player_name);
    if (!st.default_disc.empty()) put(us.disc_path, st.default_disc.path());
    put(us.disc_selected, st.disc_selected);
    if (st.state_dir) put(us.memcard_dir, fs::path(*st.state_dir));
    if (st.card1) put(us.card1, *st.card1);
    if (st.card2) put(us.card2, *st.card2);
    put(us.multitap_analog, st.multitap_analog);
    for (int p = 0; p < 4; p++) {
        us.pad_device[p] = st.pad_devices[p];
        us.pad_mode[p] = st.pad_modes[p];
        us.pad_deadzone[p] = st.pad_deadzones[p];
        us.pad_device_set[p] = us.pad_mode_set[p] = us.pad_deadzone_set[p] = true;
    }
    put(us.deadzone, st.deadzone.value_or(st.pad_deadzones[0]));
    return us;
}

// The snapshot's BIOS: a chosen or cached one when the choice is offered, kept
// only when it resolves to a file; a retail dump near the program is adopted
// when there is nothing else and no "bios.cfg" yet.
fs::path snapshot_bios(const Startup &s, bool offered) {
    if (!offered) return {};
    const char *argv0 = s.argv0.c_str();
    std::string taken;
    if (s.cl.bios_chosen)
        taken = s.cl.bios_path;
    else
        taken = read_cached_path(argv0, "bios.cfg").string();
    fs::path kept = taken.empty() ? fs::path() : existing_canonical(resolve_bios_path(taken, argv0));
    std::error_code ec;
    if (kept.empty() && !fs::exists(sidecar_cfg_path(argv0, "bios.cfg"), ec)) {
        const fs::path found = discover_retail_bios_near(argv0);
        if (!found.empty()) {
            kept = found;
            write_cached_path(argv0, "bios.cfg", found);
            fprintf(stderr, "psxtovrel: setup adopted retail BIOS %s\n", found.string().c_str());
        }
    }
    return kept;
}

struct GameDescriptor {
    TovrelLauncherCGameInfo info{};
    std::vector<std::string> disc_paths;
    std::vector<TovrelLauncherCDisc> discs;
    std::vector<const char *> languages;
};

void fill_descriptor(GameDescriptor &d, const StartupState &st, int lan_session) {
    std::memset(&d.info, 0, sizeof d.info);
    for (const auto &l : st.languages) d.languages.push_back(l.label.c_str());
    const std::string region = !st.region.empty() ? st.region : region_label_from_serial(st.game_id);
    static std::string region_text;  // outlives the window run
    region_text = region;
    qe_fill_psx_launcher_game_info(&d.info, st.game_name.c_str(), region_text.c_str(), st.players, st.offer_vulkan,
                                   st.lock_mode, st.lock_device, st.pad_modes[0], d.languages.data(),
                                   int(d.languages.size()), lan_session);
    if (st.discs.size() > 1) {
        for (const auto &disc : st.discs) d.disc_paths.push_back(DiscPath(disc).string());
        for (size_t i = 0; i < d.disc_paths.size(); i++)
            d.discs.push_back({int(i) + 1, nullptr, d.disc_paths[i].c_str()});
        d.info.discs = d.discs.data();
        d.info.disc_count = int(d.discs.size());
    }
}

int offline_pad_count(const StartupState &st, bool multitap) {
    const int players = std::clamp(st.players, 1, 4);
    return !multitap && players > 2 ? 2 : players;
}

// The committed settings become the values in force. The fast-boot and
// BIOS-HLE flags are not the launcher's: the first commit keeps them for the
// boot from the snapshot, a rematch keeps the ones in force (settings.toml may
// not hold them at all).
void apply_committed(const UserSettings &us, StartupState &st, bool first) {
    settings_table_commit(us, st, first);
    if (us.card1.set) st.card1 = us.card1.value;
    if (us.card2.set) st.card2 = us.card2.value;
    for (int p = 0; p < 4; p++) {
        st.pad_devices[p] = us.pad_device[p];
        st.pad_modes[p] = us.pad_mode[p];
        st.pad_deadzones[p] = us.pad_deadzone[p];
    }
    st.deadzone = us.deadzone.value;
    if (us.disc_selected.set) st.disc_selected = us.disc_selected.value;
    if (first || us.window_width.value >= 1)  // a rematch keeps the width for a launcher's 0
        g_video_win_w = us.window_width.value;
}

void save_settings(const fs::path &exe_dir, const UserSettings &us) {
    const fs::path path = exe_dir / "settings.toml";
    std::string error;
    if (!PSXTovrelV4::save_user_settings(path, us, &error))
        fprintf(stderr, "psxtovrel: the launcher's settings are not saved: %s\n", error.c_str());
}

// The BIOS token the lobby's match requires, or null.
const char *caps_session_bios() {
    const PsxLobbyMatchCaps *caps = psx_lobby_match_caps();
    return caps->valid && caps->session_bios[0] ? caps->session_bios : nullptr;
}

// The netplay launch of a play result: its configuration and this session's
// BIOS. An abort decision ends the process.
SessionBiosDecision take_netplay_launch(Startup &s, const TovrelLauncherCNetplayLaunch &r) {
    if (!r.requested) {
        g_netplay_from_lobby = false;
        return {};
    }
    launcher_netplay_config(r, s.st.players, s.net);
    const SessionBiosDecision d =
        session_bios_first_launch(caps_session_bios(), fs::path(s.cl.bios_path), s.cl.bios_path, s.argv0.c_str());
    if (d.outcome == SessionBiosOutcome::abort) session_bios_abort_exit();
    g_netplay_from_lobby = true;
    printf("psxtovrel: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n", s.net.local_slot,
           s.net.slot_count, unsigned(s.net.occupied_mask), s.net.bind, s.net.peer, s.net.session_id);
    fflush(stdout);
    return d;
}

// The BIOS the launcher's block names: resolved and canonical when it exists,
// else the launcher's text unchanged; empty when none was chosen.
fs::path block_bios(const TovrelLauncherCSettings &blk, const char *argv0) {
    if (!blk.bios_path[0]) return {};
    const std::string text(blk.bios_path, strnlen(blk.bios_path, sizeof blk.bios_path));
    const fs::path found = existing_canonical(resolve_bios_path(text, argv0));
    return found.empty() ? fs::path(text) : found;
}

// The multitap analog switch takes effect at once and is kept in game.toml.
void set_multitap_analog(StartupState &st, bool on) {
    st.multitap_analog = on;
    g_lnch_multitap_analog = on ? 1 : 0;
    sio_set_multitap_analog(g_lnch_multitap_analog);
    if (!g_active_config_path.empty())
        PSXTovrelV4::upsert_game_toml_controller_bool(g_active_config_path, "multitap_analog", on);
}

// The first pass's commit of a play result, in its fixed order.
int commit_first(Startup &s, const TovrelLauncherCSettings &blk, const std::string &out, bool bios_offered) {
    StartupState &st = s.st;
    const char *argv0 = s.argv0.c_str();
    UserSettings us = settings_in_force(s);
    launcher_read_settings_block(blk, us, {&st, out});
    host_volume_set(blk.volume);
    const fs::path bios = bios_offered ? block_bios(blk, argv0) : fs::path();
    us.bios_path = {!bios.empty(), bios};
    g_offline_pad_count = offline_pad_count(st, us.multitap.value);
    const bool analog = !g_force_digital_pads && blk.multitap_analog != 0;
    us.multitap_analog = {true, analog};
    if (g_force_digital_pads) {
        st.multitap_analog = false;
        g_lnch_multitap_analog = 0;
        sio_set_multitap_analog(0);
    } else {
        set_multitap_analog(st, analog);
    }
    const SessionBiosDecision session_bios = take_netplay_launch(s, blk.netplay_launch);
    apply_committed(us, st, true);
    if (us.bios_path.set) {
        s.cl.bios_path = us.bios_path.value.string();
        write_cached_path(argv0, "bios.cfg", us.bios_path.value);
    } else {
        s.cl.bios_path = kBuiltinBios;
        write_cached_path(argv0, "bios.cfg", fs::path());
    }
    s.cl.bios_chosen = true;
    if (session_bios.outcome == SessionBiosOutcome::decided)  // this session only
        session_bios_apply_to_argument(session_bios, s.cl.bios_path, s.cl.bios_chosen);
    if (us.disc_path.set && !us.disc_path.value.empty()) {
        st.default_disc = DiscPath(us.disc_path.value);
        s.cl.disc_path = st.default_disc;
        write_cached_path(argv0, "disc.cfg", st.default_disc);
    }
    save_settings(s.exe_dir, us);
    return -1;
}

// Rewind follows the rematch's choice while the process runs.
void apply_rewind_live(bool was_on, const StartupState &st) {
    if (g_rewind_depth > 0) psx_rewind_set_depth(g_rewind_depth);
    if (g_rewind_interval > 0) psx_rewind_set_interval(g_rewind_interval);
    if (was_on != (g_rewind_enabled != 0)) psx_rewind_set_enabled(g_rewind_enabled);
    if (g_rewind_enabled)
        psx_rewind_configure(memory_get_bios_checksum(), st.entry_pc);
    else
        psx_rewind_shutdown();
}

// The rematch's commit of a play result. Returns -1 to boot again, or 1.
int commit_rematch(Startup &s, BootSession &b, const TovrelLauncherCSettings &blk, const std::string &out) {
    StartupState &st = s.st;
    const char *argv0 = s.argv0.c_str();
    host_volume_set(blk.volume);
    if (!out.empty()) {
        b.disc = DiscPath(out);
        st.default_disc = b.disc;
    }
    if (blk.netplay_launch.requested) {
        launcher_netplay_config(blk.netplay_launch, st.players, s.net);
    } else {
        s.net = PsxNetplayConfig{};
    }
    b.netplay = blk.netplay_launch.requested != 0;
    g_netplay_from_lobby = b.netplay;
    UserSettings us = PSXTovrelV4::load_user_settings(s.exe_dir / "settings.toml");
    launcher_read_settings_block(blk, us, {&st, ""});
    if (!out.empty()) us.disc_path = {true, b.disc.path()};
    const fs::path choice = block_bios(blk, argv0);
    us.bios_path = {!choice.empty(), choice};
    us.multitap_analog = {true, blk.multitap_analog != 0};
    save_settings(s.exe_dir, us);
    g_offline_pad_count = offline_pad_count(st, us.multitap.value);
    set_multitap_analog(st, us.multitap_analog.value);
    write_cached_path(argv0, "bios.cfg", choice);
    const bool rewind_was_on = g_rewind_enabled != 0;
    apply_committed(us, st, false);
    apply_rewind_live(rewind_was_on, st);
    b.bios = rematch_default_bios_path(choice, argv0);
    if (b.netplay) {
        const SessionBiosDecision d = session_bios_rematch(caps_session_bios(), b.bios, s.cl.bios_path, argv0, b.bios);
        if (d.outcome == SessionBiosOutcome::abort) session_bios_abort_exit();
    }
    std::string error;
    if (b.netplay ? !PSXTovrelV4::mod_runtime_clear_for_netplay(error)
                  : !PSXTovrelV4::mod_runtime_commit(b.disc, error)) {
        fprintf(stderr,
                b.netplay ? "psxtovrel: cannot clear mods for netplay rematch: %s\n"
                          : "psxtovrel: cannot relaunch with selected mods: %s\n",
                error.c_str());
        SDL_Quit();
        return 1;
    }
    boot_mount_committed_disc(b);
    apply_netplay_local_viewport_aspect(b.netplay);
    printf("psxtovrel: rematch from lobby (netplay=%d)\n", b.netplay ? 1 : 0);
    fflush(stdout);
    return -1;
}

// A launcher closed by a stop signal ends the process as the game's loop
// does: 128 plus the signal; a launcher closed by the user ends it with 0.
int stopped_code() {
    const int signo = psx_stop_requested();
    return signo ? 128 + signo : 0;
}

// What the block shows from the values in force.
LauncherBlockInputs block_inputs(const StartupState &st, bool first) {
    LauncherBlockInputs in;
    in.volume = host_volume_get();
    in.offer_vulkan = st.offer_vulkan;
    in.software_shown_as_opengl = first && !st.renderer_from_settings;
    in.language_index = language_index(st);
    in.selected_disc = st.disc_selected;
    in.state_dir = st.state_dir.value_or("");
    return in;
}

int run_window(const StartupState &st, TovrelLauncherCSettings &blk, const GameDescriptor &d, const fs::path &exe_dir,
               const std::string &disc, std::string &out) {
    char buf[kOutputSize] = {};
    const std::string title = game_title(st) + " - Launcher";
    const int result = tovrel_launcher_run_window(title.c_str(), &blk, &d.info, exe_dir.string().c_str(), disc.c_str(),
                                                  buf, sizeof buf);
    out.assign(buf, strnlen(buf, sizeof buf));
    return result;
}

}  // namespace

bool launcher_should_run(const CommandLine &cl, const StartupState &st) {
    if (cl.launcher_forced) return true;
    if (psx_env_flag(PsxEnv::PSX_NO_LAUNCHER)) return false;
    if (cl.launcher_suppressed || cl.headless) return false;
    return !st.skip_launcher;
}

int launcher_first_pass(Startup &s) {
    if (!launcher_should_run(s.cl, s.st)) return -1;
    // A window nobody can see would wait for a press for ever: without a
    // display it counts as a window that did not open, unless --launcher
    // asked for it by name (scripted runs on the offscreen driver).
    if (!s.cl.launcher_forced && !launcher_display_present()) {
        fprintf(stderr, "psxtovrel: no display, so the launcher is not opened (--launcher opens it anyway)\n");
        return -1;
    }
    StartupState &st = s.st;
    launcher_boot_timing_mark("host:before_sdl_init");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0)
        return -1;  // no SDL: start-up goes on as without the launcher
    launcher_boot_timing_mark("host:after_sdl_init");
    tovrel_launcher_set_preserve_sdl(1);
    const bool bios_offered = bios_choice_offered();
    UserSettings us = settings_in_force(s);
    us.bios_path = {true, snapshot_bios(s, bios_offered)};
    qe_oxu_set_sidecar_paths(s.argv0.c_str());
    if (s.cl.disc_path) {
        const DiscPath &disc = *s.cl.disc_path;
        std::error_code ec;
        if (fs::exists(disc.path(), ec)) us.disc_path = {true, disc.path()};
    }
    TovrelLauncherCSettings blk;
    launcher_fill_settings_block(blk, us, block_inputs(st, true));
    GameDescriptor d;
    fill_descriptor(d, st, 0);
    launcher_boot_timing_mark("host:setup_checks_done");
    qe_launcher_set_game(s.argv0.c_str(), st.game_id, st.has_disc_crc, st.disc_crc);  // what the disc checks expect
    g_lnch_netplay_game_name = game_title(st);
    g_offline_pad_count = offline_pad_count(st, st.multitap);
    psx_lobby_set_max_slots(st.players);
    launcher_boot_timing_mark("host:before_run_window");
    std::string out;
    const int result = run_window(st, blk, d, s.exe_dir, us.disc_path.value.string(), out);
    launcher_boot_timing_mark("host:after_run_window");
    switch (result) {
        case 0: return commit_first(s, blk, out, bios_offered);
        case 1:
            printf("psxtovrel: launcher closed; exiting.\n");
            fflush(stdout);
            qe_np_leave_on_close(d.info.netplay);
            if (s.overlay_worker.started()) (void)s.overlay_worker.join();  // a failed capture no longer matters
            SDL_Quit();
            return stopped_code();
        default:  // 2: no window; 3: a relaunch was asked for; both boot as without the launcher
            return -1;
    }
}

int launcher_rematch(Startup &s, BootSession &b) {
    StartupState &st = s.st;
    const char *argv0 = s.argv0.c_str();
    qe_oxu_set_sidecar_paths(argv0);
    qe_launcher_set_game(argv0, st.game_id, st.has_disc_crc, st.disc_crc);
    g_lnch_netplay_game_name = game_title(st);
    psx_lobby_set_max_slots(st.players);
    UserSettings us = settings_in_force(s);
    // The lobby's name for the player (the kept one while the lobby has none).
    if (const std::string lobby_name = psx_lobby_display_name(); !lobby_name.empty())
        us.player_name = {true, lobby_name};
    const fs::path cached = read_cached_path(argv0, "bios.cfg");
    const fs::path shown = cached.empty() ? fs::path() : existing_canonical(resolve_bios_path(cached.string(), argv0));
    us.bios_path = {true, shown.empty() ? cached : shown};
    TovrelLauncherCSettings blk;
    launcher_fill_settings_block(blk, us, block_inputs(st, false));
    GameDescriptor d;
    fill_descriptor(d, st, 1);
    tovrel_launcher_set_preserve_sdl(1);
    std::string out;
    const int result = run_window(st, blk, d, s.exe_dir, b.mounted_disc.string(), out);
    if (result != 0) {  // closed, no window, or a relaunch: the process ends here
        if (result == 1)
            qe_np_leave_on_close(d.info.netplay);
        else
            psx_lobby_disconnect();
        SDL_Quit();
        return stopped_code();
    }
    return commit_rematch(s, b, blk, out);
}
