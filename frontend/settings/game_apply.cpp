/*
 * Finds game.toml, loads it and spreads its contents over the front end's globals, other
 * subsystems' setters and the StartupState that the caller keeps. game_config_startup drives this:
 * it locates the file, loads it, and passes the record to game_config_apply, which calls one
 * helper per group of values. Some values come with a has_ flag, and where it is unset the earlier
 * value generally stays. For idle skip and the overlay floor, the environment has the last word
 * over the file.
 */
#include "frontend/settings/game_apply.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "config/text/config_text.h"
#include "devices/pads/controller_settings.h"
#include "devices/sio/sio.h"
#include "disc/cdrom/vsync_query.h"
#include "frontend/overlay_worker/overlay_worker.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/game_apply_internal.h"
#include "frontend/settings/settings_table.h"
#include "frontend/startup/command_line.h"
#include "frontend/startup/runtime_paths.h"
#include "frontend/startup/startup_trace.h"
#include "mods/xlate/text_xlate.h"
#include "platform/env/psx_env.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/precise_slice.h"
#include "runtime/scheduler/psx_scheduler.h"

namespace fs = std::filesystem;
using PSXTovrelV4::GameConfig;

namespace {

// Drops the top three address bits, so 0x80010000 becomes 0x00010000.
constexpr uint32_t kPhysMask = 0x1FFFFFFF;
// Used as a test mask: 0x8000FFFF leaves 0 and is refused, while 0x80010000 leaves 0x10000 and
// passes.
constexpr uint32_t kFloorBits = 0x1FFF0000;  // a floor must lie at or above 64 KiB

void apply_identity(const GameConfig &cfg, StartupState &st) {
    st.game_name = cfg.name;
    st.game_id = cfg.id;
    st.region = cfg.region;
    st.players = cfg.players;
    // Only the pad count is limited; st.players keeps the number as written. A game with 6 players
    // samples 4 pads, and one with 0 samples 1.
    startup_set(g_offline_pad_count, std::clamp(cfg.players, 1, 4), "g_offline_pad_count");
    st.has_disc_crc = cfg.has_disc_crc;
    st.disc_crc = cfg.disc_crc;
}

// The expectation is built in a fresh local and assigned whole, so nothing from an earlier
// configuration survives in it.
void apply_netplay(const GameConfig &cfg) {
    PSXTovrelV4::NetplayDiscExpect expect;
    expect.present = cfg.has_netplay;
    expect.require_cue = cfg.require_cue;
    expect.required_tracks = cfg.required_tracks;
    expect.check_leadout = cfg.has_required_leadout_lba;
    expect.required_leadout_lba = static_cast<uint32_t>(cfg.required_leadout_lba);
    expect.required_disc_fp = cfg.required_disc_fp;
    g_netplay_disc_expect = expect;
    startup_set(g_netplay_local_viewport, cfg.local_viewport == "vertical_split", "g_netplay_local_viewport");
    const std::string &aspect = cfg.local_viewport_aspect;
    // Text other than these three, including an empty string, gives 0, meaning no aspect.
    const int aspect_code = aspect == "16:9" ? 1 : aspect == "21:9" ? 2 : aspect == "adaptive" ? 3 : 0;
    startup_set(g_netplay_local_viewport_aspect, aspect_code, "g_netplay_local_viewport_aspect");
}

// Serials and fingerprints are matched to discs by position, and the shorter list sets the limit:
// with two discs and one serial, only the first disc gets an entry. Empty entries are skipped but
// still hold their place. Discs whose file names give the same key share one entry, and the later
// one wins.
void apply_disc_tables(const GameConfig &cfg, StartupState &st) {
    g_disc_serials.clear();
    g_disc_netplay_fps.clear();
    for (size_t i = 0; i < cfg.discs.size() && i < cfg.disc_serials.size(); i++)
        if (!cfg.disc_serials[i].empty()) g_disc_serials[disc_table_key(cfg.discs[i].string())] = cfg.disc_serials[i];
    for (size_t i = 0; i < cfg.discs.size() && i < cfg.required_disc_fps.size(); i++)
        if (!cfg.required_disc_fps[i].empty())
            g_disc_netplay_fps[disc_table_key(cfg.discs[i].string())] = cfg.required_disc_fps[i];
    st.discs = cfg.discs;
    // The first disc listed is the default; with no discs the earlier default stays.
    if (!cfg.discs.empty()) st.default_disc = DiscPath(cfg.discs.front());
}

void apply_runtime_values(const GameConfig &cfg, StartupState &st) {
    const PSXTovrelV4::RuntimeConfig &rt = cfg.runtime;
    if (rt.has_memcard_dir) st.state_dir = rt.memcard_dir.string();
    if (rt.has_window_title) st.window_title = rt.window_title;
    text_xlate_init(cfg.project_root, rt.language);
    st.language = rt.language;
    st.languages = rt.languages;
    if (rt.has_disc_speed) st.disc_speed = rt.disc_speed;
    // Unlike the disc speed above, a missing value is written as 0 here rather than left alone.
    st.instant_max_per_frame = rt.has_instant_max_per_frame ? rt.instant_max_per_frame : 0;
    st.warm_cd_routes = rt.warm_cd_routes;
    // These keys change no setting; the flags only shape the message, which names both as
    // "turbo_loads / offer_turbo_loads" when both are present.
    if (rt.has_turbo_loads || rt.has_offer_turbo_loads) {
        const bool both = rt.has_turbo_loads && rt.has_offer_turbo_loads;
        printf(
            "psxtovrel: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless "
            "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
            rt.has_turbo_loads ? "turbo_loads" : "", both ? " / " : "",
            rt.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    }
    // The file can only switch the sink on; without the option both globals keep their values.
    if (rt.turbo_audio_sink) {
        startup_set(g_turbo_audio_sink_config_enabled, 1, "g_turbo_audio_sink_config_enabled");
        startup_set(g_turbo_audio_sink_enabled, 1, "g_turbo_audio_sink_enabled");
        printf("psxtovrel: turbo_audio_sink enabled (opt-in)\n");
    }
}

void apply_idle_skip(const GameConfig &cfg) {
    const int env = psx_env_flag(PsxEnv::PSX_IDLE_SKIP);
    // A result of 0 counts as an answer too, so the environment can switch idle skip off where
    // game.toml has it on.
    if (env >= 0)
        startup_set(g_idle_skip_enabled, env, "g_idle_skip_enabled");
    else
        startup_set(g_idle_skip_enabled, cfg.runtime.idle_skip, "g_idle_skip_enabled");
    printf("psxtovrel: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled",
           env >= 0 ? " (environment override)" : "");
}

void apply_load_accel(const GameConfig &cfg) {
    for (uint32_t site : cfg.vsync_query_event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
    for (uint32_t site : cfg.vsync_query_event_horizon_extra_sites)
        psx_vsync_query_hle_add_extra_event_horizon_site(site);
}

// The video, audio and boot values game.toml hands on as they are come from
// the settings table; the window width counts only when given, and the
// FMV-end count only when not 0 (its initial value is the front end's own).
void apply_video(const PSXTovrelV4::RuntimeConfig &rt, StartupState &st) {
    settings_table_apply_game(rt, st);
    if (rt.window_width > 0) {
        startup_set(g_video_win_w, rt.window_width, "g_video_win_w");
        // Records that the width was asked for, which the number alone could not show if it
        // equalled the default.
        g_video_win_w_explicit = true;
    }
    if (rt.fmv_skip_end_total != 0) startup_set(g_fmv_skip_end_total, rt.fmv_skip_end_total, "g_fmv_skip_end_total");
}

void apply_controller(const PSXTovrelV4::RuntimeConfig &rt, StartupState &st) {
    // Only two modes are configured, so the third and fourth pads take the first pad's mode.
    if (rt.has_pad_modes) st.pad_modes = {rt.p1_mode, rt.p2_mode, rt.p1_mode, rt.p1_mode};
    if (rt.has_p1_device) st.pad_devices[0] = rt.p1_device;
    if (rt.has_p2_device) st.pad_devices[1] = rt.p2_device;
    st.lock_mode = rt.lock_mode;
    st.lock_device = rt.lock_device;
    // One configured value serves all pads.
    if (rt.has_deadzone) st.pad_deadzones.fill(rt.deadzone);
    if (rt.has_anti_deadzone) startup_set(controller_anti_deadzone, rt.anti_deadzone, "controller_anti_deadzone");
    // The setter gets true for port 2 and false for any other number.
    if (rt.has_multitap_port) STARTUP_CALL(sio_set_multitap_port, rt.multitap_port == 2);
    // The setting lives in three places, the kept state, the serial port code and the launcher's
    // copy, and they must be changed together.
    if (rt.has_multitap_analog) {
        st.multitap_analog = rt.multitap_analog;
        STARTUP_CALL(sio_set_multitap_analog, rt.multitap_analog);
        startup_set(g_lnch_multitap_analog, rt.multitap_analog, "g_lnch_multitap_analog");
    }
    STARTUP_CALL(sio_set_legacy_cfg, rt.legacy_pad_config);
}

// Sets the floor from the weakest source to the strongest: the end of the game's text, then
// game.toml, then the environment. Loading 0x90000 bytes at 0x80010000 ends at 0x800A0000, which
// gives a floor of 0xA0000. A floor from the later two sources that fails the kFloorBits test is
// passed over and the one before it stays.
void apply_overlay_floor(const GameConfig &cfg) {
    const uint32_t end = (cfg.load_address + cfg.text_size) & kPhysMask;
    if (end > 0x10000) startup_set(g_overlay_region_floor, end, "g_overlay_region_floor");
    const uint32_t start = cfg.load_address & kPhysMask;
    // Compared with the floor as set so far, before either override. A start of 0x20000 below a
    // floor of 0xA0000 is taken, while a start of exactly 0x10000 leaves g_text_image_lo as it
    // was.
    if (start > 0x10000 && start < g_overlay_region_floor) startup_set(g_text_image_lo, start, "g_text_image_lo");
    if (cfg.runtime.has_overlay_region_floor && (cfg.runtime.overlay_region_floor & kFloorBits))
        startup_set(g_overlay_region_floor, cfg.runtime.overlay_region_floor & kPhysMask, "g_overlay_region_floor");
    if (int64_t n = 0; psx_env_number(PsxEnv::PSX_OVERLAY_REGION_FLOOR, &n)) {
        const uint32_t value = static_cast<uint32_t>(n);
        if (value & kFloorBits) startup_set(g_overlay_region_floor, value & kPhysMask, "g_overlay_region_floor");
    }
    printf("psxtovrel: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n", g_overlay_region_floor,
           g_text_image_lo);
}

void keep_overlay_inputs(const GameConfig &cfg, StartupState &st) {
    st.overlay_cache = cfg.runtime.overlay_cache;
    // The worker's inputs are gathered only when the cache is on; otherwise st.overlay is left
    // untouched.
    if (st.overlay_cache) st.overlay = overlay_worker_inputs(cfg);
}

}  // namespace

std::string disc_table_key(const std::string &path_text) {
    std::string name = PSXTovrelV4::path_text_file_name(path_text);
    const size_t dot = name.rfind('.');
    // A dot in first place is part of the name, not an extension: "Game.v1.cue" becomes "GAME.V1",
    // but ".cue" becomes ".CUE".
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    for (char &c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// Values are applied as they are reached and nothing is rolled back, so an exception partway
// leaves the earlier groups in place.
void game_config_apply(const GameConfig &cfg, StartupState &st) {
    st.has_game = true;
    apply_identity(cfg, st);
    apply_netplay(cfg);
    apply_disc_tables(cfg, st);
    apply_runtime_values(cfg, st);
    apply_idle_skip(cfg);
    psx_precise_slice_init_from_env();
    apply_load_accel(cfg);
    apply_video(cfg.runtime, st);
    game_config_apply_widescreen(cfg);
    apply_controller(cfg.runtime, st);
    if (psx_env_flag(PsxEnv::PSX_GL_FORCE_CPU_PRESENT)) startup_set(g_gl_fbo_present, 0, "g_gl_fbo_present");
    st.bios_hle_keep_intro = cfg.runtime.bios_hle_keep_intro;
    startup_set(s_openbios_allowed, cfg.runtime.openbios, "s_openbios_allowed");
    st.exe_path = cfg.exe_path;
    st.load_address = cfg.load_address;
    st.entry_pc = cfg.entry_pc;
    st.text_size = cfg.text_size;
    // Either of the two places in the configuration is enough to offer Vulkan.
    st.offer_vulkan = cfg.offer_vulkan || cfg.runtime.offer_vulkan;
    STARTUP_CALL(psx_hle_scheduler_set_default, cfg.runtime.hle_scheduler);
    apply_overlay_floor(cfg);
    keep_overlay_inputs(cfg, st);
    printf("psxtovrel: loaded game config %s (%s, %s)\n", cfg.config_path.string().c_str(), cfg.name.c_str(),
           cfg.id.c_str());
}

std::optional<fs::path> locate_game_toml(CommandLine &cl, const char *argv0) {
    std::optional<fs::path> found;
    // An absolute path is taken without checking that it exists, so a wrong one shows up when the
    // file is loaded.
    if (cl.game_path && fs::path(*cl.game_path).is_absolute()) {
        found = fs::path(*cl.game_path);
    } else if (cl.game_path) {
        const fs::path resolved = resolve_existing_runtime_path(*cl.game_path, argv0);
        // The command line is updated with the path found, so later readers of game_path see the
        // same file. A name found nowhere stays as typed and is still returned, so an explicit
        // request does not turn into a start without a game.
        if (!resolved.empty()) cl.game_path = resolved.string();
        found = fs::path(*cl.game_path);
    } else {
        const fs::path resolved = resolve_existing_runtime_path("game.toml", argv0);
        if (!resolved.empty()) {
            cl.game_path = resolved.string();
            found = resolved;
        }
    }
    // Written on every outcome, so a search without a result also clears an earlier path.
    g_active_config_path = found ? found->string() : std::string();
    return found;
}

int game_config_startup(CommandLine &cl, StartupState &st, const char *argv0) {
    const std::optional<fs::path> path = locate_game_toml(cl, argv0);
    if (!path) return 0;  // no game description: initial values and one player
    // Covers both loading and applying, so an exception from either ends in the same message and a
    // return of 1.
    try {
        const GameConfig cfg = PSXTovrelV4::load_game_config(*path);
        game_config_apply(cfg, st);
    } catch (const std::exception &e) {
        fprintf(stderr, "psxtovrel: failed to load --game %s: %s\n", path->string().c_str(), e.what());
        return 1;
    }
    // A nameless game keeps the picker's initial name.
    if (!st.game_name.empty()) s_picker_game_name = st.game_name;
    return 0;
}
