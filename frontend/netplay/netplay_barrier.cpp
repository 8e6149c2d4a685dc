// The netplay admission barrier, its stall limits and local pad capture, and
// the soft exit that ends a match.
#include "frontend/netplay/netplay_barrier.h"

#include <cstdio>

#include "devices/pads/pad_capture.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/freeze/starvation.h"
#include "frontend/frame/frame_present.h"
#include "frontend/frame/frame_sdl.h"
#include "frontend/frame/frame_services.h"
#include "frontend/frame/host_time.h"
#include "frontend/frame/pad_sampling.h"
#include "frontend/netplay/netplay_timing.h"
#include "frontend/present/present_cadence.h"
#include "frontend/settings/frontend_config.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_pad.h"
#include "netplay/session/psx_netplay_probe.h"
#include "platform/host_clock.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/rollback/psx_netplay_rb.h"

bool g_netplay_from_lobby;

namespace {

// Sleep of one pass while the inputs disagree.
constexpr uint32_t kDesyncPassMs = 16;

constexpr uint16_t kStartButton = 1u << 3;  // active low

// Keeps the desync line to one per stall; cleared when the admit loop runs out and by
// netplay_barrier_reset.
bool desync_logged;

bool lobby_pending() { return psx_return_to_lobby_requested() != 0; }

// The local pad from player p's own device, else the first other device that
// yields input (player 0, the local slot, then players 1 to 3, each once).
void capture_local_pad(PsxNetPad *pad) {
    const FrameServices &s = g_frame_services;
    int p = s.np_input_player();
    if (p < 0 || p > 3) p = 0;
    int slot = s.np_local_slot();
    if (slot < 0) slot = p;
    int used = p;
    bool fallback = false;
    // The pad goes back to neutral after each failed capture, so a half-filled one is not staged,
    // and with no device at all neutral input is staged.
    if (!s.capture_pad(p, pad, slot)) {
        *pad = kPsxNetPadNeutral;
        // tried skips a device already asked: with p = 0 and slot = 1 the list 0, 1, 1, 2, 3 asks
        // 1, 2 and 3.
        const int order[5] = {0, slot, 1, 2, 3};
        bool tried[4] = {false, false, false, false};
        tried[p] = true;
        for (int c : order) {
            if (c < 0 || c > 3 || tried[c]) continue;
            tried[c] = true;
            if (s.capture_pad(c, pad, slot)) {
                used = c;
                fallback = true;
                break;
            }
            *pad = kPsxNetPadNeutral;
        }
    }
    psx_netplay_normalize_pad(pad);
    s.np_pad_trace(used, fallback ? 1 : 0, netplay_sdl_start_held(used), pad->buttons);
    if (psx_start_bisect_enabled())
        psx_start_bisect_log("cap", s.np_sim_tick(), netplay_sdl_start_held(used) ? 1 : 0,
                             (pad->buttons & kStartButton) ? 0 : 1, -1, -1, 0, s.np_rb_tip_holding(),
                             s.np_is_resimulating());
}

// Stages one sample for the session. A headless run ignores flags and uses the probe's pad, or
// neutral input without a probe; otherwise a non-negative flags is the button word and -1 reads
// the devices.
void stage_local_pad(int flags) {
    PsxNetPad pad = kPsxNetPadNeutral;
    if (g_headless) {
        const PsxNetplayProbe *probe = psx_netplay_probe();
        if (probe) probe->local_pad(g_frame_services.np_sim_tick(), &pad);
    } else if (flags >= 0) {
        frame_sdl_pad_from_word(uint16_t(flags & 0xFFFF), &pad);
        psx_netplay_normalize_pad(&pad);
    } else {
        capture_local_pad(&pad);
    }
    g_frame_services.np_stage_local(&pad);
}

// Host milliseconds of one wait, made anew by each call of admit_passes. running_since means
// something only once seen_running is true.
struct BarrierClock {
    uint64_t start;
    uint64_t running_since;
    bool seen_running;
    uint64_t next_wait_line;
};

// Prints the stall line and ends the match; true when it did. A test build's
// probe can tell that the admit stall is final (`stalled_for_good`).
bool stall_timeout(const BarrierClock &c, bool running, bool in_load, uint64_t now, bool stalled_for_good) {
    // At most one of three limits applies: 90 s from the start of the wait during a state load, 20
    // s from running_since while the match runs, and 90 s from the start while it links. A match
    // that starts running 60 s into the wait therefore has until 80 s, not 20 s, after the wait
    // began.
    char info[96];
    uint32_t sim = 0;
    int lead = 0;
    psx_netplay_admit_wait_info(info, sizeof info, &sim, &lead);
    const char *stall = info[0] ? info : "?";
    const char *what = nullptr;
    const char *origin = nullptr;
    if (in_load && now - c.start >= kNetplayStateBarrierTimeoutMs) {
        what = "state barrier";
        origin = "netplay_load_stall";
    } else if (!in_load && running && (now - c.running_since >= kNetplayAdmitStallTimeoutMs || stalled_for_good)) {
        what = "admit stall";
        origin = "netplay_admit_stall";
    } else if (!in_load && !running && now - c.start >= kNetplayLinkStallTimeoutMs) {
        what = "link stall";
        origin = "netplay_link_stall";
    }
    if (what) {
        std::fprintf(stderr, "psxtovrel: netplay %s timeout sim=%u stall=%s lead=%d — returning to lobby\n", what, sim,
                     stall, lead);
        netplay_soft_exit(origin);
        return true;
    }
    if (now >= c.next_wait_line) {
        uint64_t since = c.seen_running ? now - c.running_since : now - c.start;
        std::fprintf(stderr, "psxtovrel: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", sim, stall, lead,
                     (unsigned long long)since, running ? "" : ", linking");
    }
    return false;
}

// Window events while waiting; true when the match ended.
bool barrier_events() {
    const FrameServices &s = g_frame_services;
    FrameEvent e;
    // Empties the queue in one pass. After a soft exit the lobby request decides: when it is
    // pending the wait is over, otherwise the process was told to exit and draining goes on if
    // that call returns.
    while (s.poll_event(&e)) {
        if (e.kind == kFrameEventQuit) {
            netplay_soft_exit("sdl_window_close");
            if (lobby_pending()) return true;
        } else if (e.kind == kFrameEventKeyDown && e.keycode == kFrameKeyEscape) {
            netplay_soft_exit("netplay_barrier_escape");
            if (lobby_pending()) return true;
        } else if (e.kind == kFrameEventPadAdded || e.kind == kFrameEventPadRemoved) {
            refresh_player_devices();
        }
    }
    if (!psx_start_bisect_no_gc_update_in_admit()) s.update_gamepads();
    return false;
}

// A test build's stop: true when the match ended there.
bool probe_stop_reached(const PsxNetplayProbe &probe) {
    if (!probe.stop_reached()) return false;
    g_frame_services.exit_process(0);
    return true;
}

// A stop signal (Ctrl-C) while the match waits: the peer is told (BYE), the
// session ends, and the stop winds the process down as any run's does.
void end_for_stop() {
    // Neither asks for the lobby nor exits the process, so admit_passes returns right after it and
    // leaves the rest to the run's own stop.
    const FrameServices &s = g_frame_services;
    psx_crash_trace_set_exit_origin("netplay_stop_signal");
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = 0;
        apply_present_cadence();
    }
    s.np_shutdown();
    std::printf("psxtovrel: netplay ended (stop signal)\n");
    std::fflush(stdout);
}

bool holds_picture() {
    const FrameServices &s = g_frame_services;
    return s.np_rb_tip_holding() || psx_netplay_rb_media_kf_busy() ||
           (s.np_rb_fmv_media_active() && psx_netplay_rb_active() && !s.np_is_resimulating());
}

}  // namespace

void netplay_soft_exit(const char *origin) {
    const FrameServices &s = g_frame_services;
    psx_crash_trace_set_exit_origin(origin);
    // The flag is cleared before the cadence is applied again, so the match's forced vsync setting
    // ends with the match.
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = 0;
        apply_present_cadence();
    }
    s.np_shutdown();
    // Callers must not assume this ends the process: from a lobby it shuts the session down, files
    // the request and returns, and they then test lobby_pending. Without a lobby the exit call
    // comes first, and the return below keeps a call that comes back from asking for the lobby.
    if (!g_netplay_from_lobby) {
        std::printf("psxtovrel: netplay ended (%s)\n", origin);
        std::fflush(stdout);
        s.exit_process(0);
        return;
    }
    std::printf("psxtovrel: netplay ended (%s) — returning to lobby\n", origin);
    std::fflush(stdout);
    psx_request_return_to_lobby();
}

namespace {

// The barrier's passes until a tick is admitted or the match ends. Only a test
// build's probe is asked on each pass; the shipped program runs the passes
// without one.
template <bool kProbed>
void admit_passes(int flags, const PsxNetplayProbe *probe) {
    // Order of a pass: stop request, pump, reasons to end the match, desync, local sample, then
    // the admit poll. The checks for a lost peer and a failed load come before the poll, so
    // neither is followed by one more admitted tick.
    const FrameServices &s = g_frame_services;
    BarrierClock c{psx_host_mono_ms(), 0, false, 0};
    c.next_wait_line = c.start + kNetplayWaitLineEveryMs;
    netplay_timing_barrier_enter();
    bool first = true;
    bool admitted = false;
    while (s.np_active()) {
        if (s.stop_requested()) {
            end_for_stop();
            return;
        }
        bool running = s.np_running() != 0;
        if (running && !c.seen_running) {
            c.seen_running = true;
            c.running_since = psx_host_mono_ms();
        }
        s.np_pump();
        if (first) psx_netplay_touch_peer_liveness();
        first = false;
        bool in_load = s.np_in_load_barrier() != 0;
        // The running limit is passed only for a running match outside a load; linking and loading
        // have the longer limits of stall_timeout.
        uint32_t timeout = (running && !in_load) ? psx_netplay_running_liveness_timeout_ms() : 0;
        // When a soft exit did not ask for the lobby, continue goes back to the np_active test,
        // which ends the loop once the session is down.
        if (s.np_peer_disconnected(timeout)) {
            netplay_soft_exit("netplay_peer_disconnect");
            if (lobby_pending()) return;
            continue;
        }
        if (psx_netplay_consume_load_apply_failed()) {
            netplay_soft_exit("netplay_load_failed");
            if (lobby_pending()) return;
            continue;
        }
        uint64_t now = psx_host_mono_ms();
        // kProbed is tested first, so the unprobed instance, called with a null probe, never
        // dereferences it. The hook itself may be null too.
        const bool stalled_for_good = kProbed && probe->stalled_for_good && probe->stalled_for_good();
        if (stall_timeout(c, running, in_load, now, stalled_for_good)) {
            if (lobby_pending()) return;
            continue;
        }
        if (now >= c.next_wait_line) c.next_wait_line = now + kNetplayWaitLineEveryMs;
        psx_lobby_pump();
        uint32_t tick = 0, local = 0, remote = 0;
        // A desync is neither sampled nor admitted, only waited on. The stall test above still
        // runs on each of these passes, so a running match outside a load ends after 20 s.
        if (s.np_input_desync(&tick, &local, &remote)) {
            if (!desync_logged) {
                std::printf("psxtovrel: netplay INPUT desync tick=%u local=%08x remote=%08x — stalled\n", tick, local,
                            remote);
                desync_logged = true;
            }
            psx_host_sleep_ms(kDesyncPassMs);
            continue;
        }
        if (kProbed && probe_stop_reached(*probe)) return;
        // Staged before the poll, so this pass can already admit a tick with the new sample.
        if (s.np_needs_local_sample() || (s.np_rb_tip_holding() && !psx_start_bisect_no_tiphold_capture()))
            stage_local_pad(flags);
        else if (psx_start_bisect_spin_log())
            psx_start_bisect_log("spin", s.np_sim_tick(), -1, -1, -1, -1, 1, s.np_rb_tip_holding(),
                                 s.np_is_resimulating());
        if (kProbed ? psx_netplay_poll_admit_probed() : s.np_poll_admit()) {
            admitted = true;
            break;
        }
        s.np_rb_flush_resume();
        if (!g_headless && barrier_events()) return;
        if (lobby_pending()) return;
        if (holds_picture()) netplay_hold_last_present_tick();
        // Reached only when nothing was admitted and the match goes on, so an admitted tick does
        // not pay for this wait.
        s.np_wait_recv(1);
        starvation_watchdog_heartbeat();
    }
    desync_logged = false;
    // Only an admitted tick closes the timing opened at the top; a match that ended leaves it
    // open.
    if (admitted) netplay_timing_barrier_leave();
}

}  // namespace

void netplay_barrier_admit(int flags) {
    if (!g_frame_services.np_active()) return;
    const PsxNetplayProbe *probe = psx_netplay_probe();
    if (!probe) {
        admit_passes<false>(flags, nullptr);
    } else {
        probe->barrier_enter();
        // A probe may already be at its stop, in which case no pass runs.
        if (!probe_stop_reached(*probe)) admit_passes<true>(flags, probe);
    }
}

// The lobby flag is not the frame body's: the launcher's commits set it before
// the boot, and it holds for the whole session.
void netplay_barrier_reset() {
    desync_logged = false;
    netplay_timing_reset();
}
