/*
 * Prepares one boot pass by turning the startup state, environment switches and session globals
 * into settings for the BIOS shortcuts, key map, savestates, rewind and traces, and opens a
 * netplay match when there is one. Netplay goes in steps: session_start_netplay checks the disc,
 * completes the configuration and starts the session, then session_admission_barrier waits for the
 * peers and switches the pacing shortcuts off. The disc check and the start share a convention: -1
 * means go on, and 1 means stop after a refusal line. The disc verdict and fingerprint stay in
 * globals, so a later check without a disc can reuse them.
 */
#include "frontend/boot/session_services.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "devices/pads/host_keymap.h"
#include "devices/pads/pad_player.h"
#include "diagnostics/crash/psx_stop.h"
#include "diagnostics/traces/device_trace.h"
#include "diagnostics/traces/parity_trace.h"
#include "disc/identity/disc_identity.h"
#include "frontend/boot/bios_image_fields.h"
#include "frontend/boot/disc_launch.h"
#include "frontend/frame/vblank_frame.h"
#include "frontend/launcher/launcher_adapter.h"
#include "frontend/netplay/netplay_barrier.h"
#include "frontend/netplay/netplay_present_setup.h"
#include "frontend/present/present_cadence.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/runtime_paths.h"
#include "frontend/startup/startup_state.h"
#include "netplay/lobby/psx_lobby_disc.h"
#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_config.h"
#include "netplay/session/psx_netplay_session.h"
#include "platform/env/psx_env.h"
#include "runtime/bios_hle/bios_hle.h"
#include "runtime/bus/memory.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/psx_bios_image.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/rewind/psx_rewind.h"
#include "state/savestate/savestate.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kParityTcbDefault = 0xA000E35Cu;
constexpr uint32_t kParityTriggerDefault = 0x800CD3F8u;
constexpr uint32_t kParityEpcOffset = 136;  // the EPC word in a thread control block
constexpr uint32_t kParityWatchDefault[kParityWatchMax] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u,
                                                           0x800CD3FCu, 0x800CD404u, 0x800200F4u};

// The environment decides when the switch is set; otherwise `fallback`.
bool env_wish(PsxEnv id, bool fallback) {
    // The flag has three states: a negative value means the variable gives no decision, so an
    // explicit 0 still overrides a true fallback.
    const int wish = psx_env_flag(id);
    return wish >= 0 ? wish != 0 : fallback;
}

const char *image_id() { return psx_bios_image.name ? psx_bios_image.name : "?"; }

// Anything by that name: the key map's reader refuses what is not a regular
// file with a line of its own.
bool anything_at(const fs::path &path) {
    std::error_code ec;
    // The error_code overload returns false on failure instead of throwing, so a folder that
    // cannot be examined counts as holding no file.
    return fs::exists(path, ec);
}

// Up to six addresses, comma-separated, empty items skipped.
int parse_watch_list(const char *text, uint32_t out[kParityWatchMax]) {
    // Worked example: "0x10,,foo,32" stores 16, skips the empty item, finds no digits in foo and
    // moves to the next comma, then stores 32 and returns 2. Entries of `out` past the returned
    // count are left unwritten.
    int n = 0;
    const char *p = text;
    while (*p && n < kParityWatchMax) {
        if (*p == ',') {
            p++;
            continue;
        }
        char *end = nullptr;
        // Base 0 accepts decimal, hexadecimal with 0x, and octal with a leading 0, so "010" is
        // read as 8.
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p) {  // not a number: skip to the next item
            while (*p && *p != ',') p++;
            continue;
        }
        out[n++] = uint32_t(v);
        // Text between the number and the next comma is dropped: "16abc" counts as 16.
        p = end;
        while (*p && *p != ',') p++;
    }
    return n;
}

void arm_parity_trace() {
    const uint32_t tcb = env_u32_or(PsxEnv::PSX_PARITY_TCB, kParityTcbDefault);
    const uint32_t trigger = env_u32_or(PsxEnv::PSX_PARITY_TRIGGER, kParityTriggerDefault);
    uint32_t watch[kParityWatchMax];
    int count = 0;
    // A list that is set replaces the defaults completely, even when it holds no number and the
    // count stays 0.
    if (const char *list = psx_env_text(PsxEnv::PSX_PARITY_WATCH)) {
        count = parse_watch_list(list, watch);
    } else {
        for (uint32_t a : kParityWatchDefault) watch[count++] = a;
    }
    parity_trace_config(tcb, trigger, kParityEpcOffset, 0, watch, count);
    parity_trace_arm(1);
    printf("psxtovrel: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    fflush(stdout);
}

}  // namespace

void session_configure_bios_hle(const StartupState &st) {
    uint32_t request[PSX_HLE_REQ_WORDS] = {};
    request[PSX_HLE_REQ_WANTED] = env_wish(PsxEnv::PSX_BIOS_HLE, st.bios_hle);
    request[PSX_HLE_REQ_KEEP_INTRO] = env_wish(PsxEnv::PSX_BIOS_HLE_KEEP_INTRO, st.bios_hle_keep_intro);
    request[PSX_HLE_REQ_FAST_BOOT] = st.fast_boot;
    // An address of 0 means the image has no such anchor. The shortcut that depends on it is then
    // reported unavailable below, and the real BIOS code runs in its place.
    request[PSX_HLE_REQ_HAS_EVENT_ANCHOR] = psx_bios_image.event_callback_return != 0;
    request[PSX_HLE_REQ_HAS_SHELL_ANCHOR] = psx_bios_image.shell_entry != 0;
    request[PSX_HLE_REQ_GAME_DESCRIBED] = st.entry_pc != 0;
    uint32_t plan[PSX_HLE_PLAN_WORDS];
    psx_bios_hle_plan(request, plan);
    if (plan[PSX_HLE_PLAN_KERNEL_UNAVAILABLE])
        printf(
            "psxtovrel: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay "
            "LLE\n",
            image_id());
    if (plan[PSX_HLE_PLAN_SKIP_UNAVAILABLE])
        printf("psxtovrel: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
               image_id());
    // Configure before the summary line, which reads the backend name and the boot-skip state back
    // from the BIOS module instead of repeating the plan.
    psx_bios_hle_configure(int(plan[PSX_HLE_PLAN_KERNEL_TIER]), int(plan[PSX_HLE_PLAN_BOOT_SKIP]));
    printf("psxtovrel: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
           psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image_id());
}

void session_load_keymap(const fs::path &exe_dir) {
    const fs::path beside = exe_dir / "config.ini";
    // Only existence picks the candidate: something unusable named config.ini beside the program
    // still wins, and the current directory is then not tried.
    if (anything_at(beside)) {
        host_keymap_load(beside.string().c_str());
    } else if (anything_at("config.ini")) {
        host_keymap_load("config.ini");
    } else {
        host_keymap_load(nullptr);
    }
}

void session_configure_savestates(const StartupState &st, int disc_number, bool netplay) {
    // Without a game entry PC nothing below runs, so rewind stays unconfigured here and
    // PSX_LOAD_SLOT is not looked at.
    if (!st.entry_pc) return;
    // The disc number separates states only when the game lists several discs; a game with one
    // disc, or none listed, uses scope 0.
    savestate_set_disc_scope(st.discs.size() > 1 ? disc_number : 0);
    const bool bundled = psx_bios_image.builtin != 0;
    // The BIOS checksum and entry PC go to savestates and rewind alike, so both are tied to the
    // same BIOS and game.
    savestate_configure(st.state_dir ? st.state_dir->c_str() : "", memory_get_bios_checksum(), st.entry_pc,
                        bundled ? "openbios" : "scph1001", bios_bundled_word_sum());
    psx_rewind_set_enabled(g_rewind_enabled);
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(memory_get_bios_checksum(), st.entry_pc);
    int64_t chosen = 0;
    if (!psx_env_number(PsxEnv::PSX_LOAD_SLOT, &chosen)) return;
    const int slot = int(chosen);
    // A start slot would put this machine in a state its peers do not share, so netplay ignores
    // it. Otherwise the load is only requested here, and the line is printed only if the request
    // was accepted.
    if (netplay) {
        printf("psxtovrel: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", slot);
    } else if (savestate_request_load(slot)) {
        printf("psxtovrel: PSX_LOAD_SLOT=%d staged\n", slot);
    }
}

void session_arm_traces() {
    const bool parity = psx_env_flag(PsxEnv::PSX_PARITY_TRACE);
    if (parity) arm_parity_trace();
    if (parity || psx_env_flag(PsxEnv::PSX_DEVTRACE)) {
        device_trace_arm(1);
        printf("psxtovrel: device-event trace ARMED\n");
        fflush(stdout);
    }
}

// Worked example: with sources on ports 1 and 3 only, slot 3 gives 3, while slot 2 has no source
// and finds two candidates, so it falls back to 0. With a source on port 1 alone, slot 2 gives 1.
// A source on port 0 wins whatever the slot.
int netplay_auto_input_player(const int sources[4], int slot) {
    if (sources[0] != kPlayerSourceNone) return 0;
    if (slot >= 0 && slot <= 3 && sources[slot] != kPlayerSourceNone) return slot;
    int found = -1, count = 0;
    for (int port = 0; port < 4; port++)
        if (sources[port] != kPlayerSourceNone) {
            found = port;
            count++;
        }
    return count == 1 ? found : 0;
}

int session_check_netplay_disc(const fs::path &disc) {
    if (disc.empty()) {
        // The launcher may have verified the disc before this boot.
        if (g_session_netplay_disc_ok && !g_session_disc_fp.empty()) return -1;
        fprintf(stderr,
                "psxtovrel: netplay refused \u2014 no verified disc TOC fingerprint (mount the supported .cue "
                "dump)\n");
        return 1;
    }
    // The expectation is looked up first because identify_disc judges the disc against it and
    // returns the verdict as netplay_ok.
    const PSXTovrelV4::NetplayDiscExpect expect = netplay_expect_for_disc(disc);
    const PSXTovrelV4::DiscIdentity id =
        PSXTovrelV4::identify_disc(disc, expected_serial_for_disc(disc, g_lnch_expected_serial), g_lnch_expected_crc,
                                   g_lnch_has_crc, false, &expect);
    // The fingerprint is stored and passed to the lobby even when the disc is then refused. The
    // verdict also needs a non-empty fingerprint, so a disc without one cannot pass.
    g_session_disc_fp = id.toc_fingerprint;
    g_session_netplay_disc_ok = id.netplay_ok && !g_session_disc_fp.empty();
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    if (g_session_netplay_disc_ok) return -1;
    fprintf(stderr, "psxtovrel: netplay refused \u2014 disc mount not valid for online (%s)\n",
            id.netplay_message.empty() ? "TOC fingerprint missing or policy failed" : id.netplay_message.c_str());
    return 1;
}

int session_start_netplay(PsxNetplayConfig &net, const StartupState &st, const fs::path &disc) {
    // Runs before `net` is touched: a refused disc leaves the configuration as the caller gave it.
    if (int code = session_check_netplay_disc(disc); code >= 0) return code;
    if (!net.bind[0]) {
        fprintf(stderr, "psxtovrel: netplay refused \u2014 empty bind (bind='%s' peer='%s' session=%u)\n", net.bind,
                net.peer, net.session_id);
        return 1;
    }
    // A port outside 0 to 3 asks for the automatic choice, made from the sources the players have
    // now.
    if (net.input_player < 0 || net.input_player > 3) {
        int sources[4];
        for (int port = 0; port < 4; port++) sources[port] = g_players[port].source;
        net.input_player = netplay_auto_input_player(sources, net.local_slot);
    }
    // A count of 0 or 1 is taken from the game's player number, with at least 2, and the result is
    // capped at 4. So 0 with one player gives 2, 0 with five players gives 4, and an explicit 3
    // stays 3.
    if (net.slot_count <= 1) net.slot_count = st.players < 2 ? 2 : st.players;
    if (net.slot_count > 4) net.slot_count = 4;
    // Cleared before the start so that a new session does not begin with the mark of an earlier
    // one.
    s_netplay_present_sim_watermark = 0;
    if (int rc = psx_netplay_start(&net); rc != 0) {
        // The session's own reason comes first; the texts chosen from `rc` serve only when that
        // reason is empty.
        const char *why = psx_netplay_start_refusal();
        if (!why[0])
            why = rc == -1 ? "netplay is not enabled" : rc == -2 ? "the session could not be created" : "refused";
        fprintf(stderr, "psxtovrel: netplay start failed (%d) \u2014 %s (slot=%d bind=%s peer=%s)\n", rc, why,
                net.local_slot, net.bind, net.peer);
        return 1;
    }
    // Applied only after a successful start, so a refused session leaves the local aspect alone.
    apply_netplay_local_viewport_aspect(true);
    const char *transport = psx_netplay_transport_name();
    printf(
        "psxtovrel: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
        "session=%u\n",
        transport, net.local_slot, net.input_player, net.delay, net.force_turn, net.bind,
        std::string(transport) == "ice" ? "(ice)" : net.peer, net.session_id);
    return -1;
}

bool session_admission_barrier() {
    // Without netplay there is nobody to wait for, and the cadence and skip settings below stay as
    // they are.
    if (!psx_netplay_active()) return true;
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        // Pumping first moves pending system events into SDL's queue, so the flush also drops a
        // quit that was still waiting there. A later quit is not affected.
        SDL_PumpEvents();
        SDL_FlushEvent(SDL_QUIT);
    }
    printf("psxtovrel: netplay waiting for peer START + tick-0 admit\u2026\n");
    // Flushed before the wait, which may be long, so the line is visible while it lasts.
    fflush(stdout);
    netplay_barrier_admit(-1);
    // A stop request counts too, not only a return to the lobby. Either one leaves before the
    // settings below are changed.
    if (psx_return_to_lobby_requested() || psx_stop_requested()) return false;
    // The flag is set before the cadence is applied, so that the new cadence takes it into
    // account.
    g_netplay_vsync_forced_off = 1;
    apply_present_cadence();
    // Peers in lockstep must advance alike, so the local idle-skip choice is overridden; the line
    // appears only if it was on.
    if (g_idle_skip_enabled != 0) {
        g_idle_skip_enabled = 0;
        printf("psxtovrel: netplay \u2014 idle_skip forced off\n");
        fflush(stdout);
    }
    g_auto_skip_fmv = 0;
    printf("psxtovrel: netplay lockstep armed (sim_tick=%u, vsync off)\n", psx_netplay_sim_tick());
    fflush(stdout);
    return true;
}
