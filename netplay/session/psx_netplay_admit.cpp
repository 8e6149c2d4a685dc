// The admit barrier: whether the next tick may run. Delay-sync admits a tick
// once every seat's input for it is there (with the starvation latch that
// lets the peer rebuild a lead); rollback admits on known or predicted rows.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/sio/sio.h"
#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/session/psx_netplay_probe.h"
#include "netplay/transport/vlox_input_frame.h"
#include "netplay/transport/vlox_session.h"
#include "platform/env/psx_env.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/netplay_input_hist.h"
#include "state/rollback/psx_netplay_rb.h"
#include "state/rollback/psx_netplay_sched.h"
#include "state/savestate/savestate.h"

namespace {

constexpr uint32_t kNoLatchBelowTick = 60;

struct Starvation {
    int latched, misses, exit_count, credit, logged, cleared_pending;
};
Starvation s_starve;
int s_admit_diag = -1;

// A whole decimal number in 0..64, else -1.
int small_number(PsxEnv id) {
    int64_t n = -1;
    psx_env_number(id, &n);
    return int(n);
}

int number_or(int v, int fallback) { return v >= 0 ? v : fallback; }

bool diag_on() {
    if (s_admit_diag < 0) s_admit_diag = psx_env_flag(PsxEnv::PSX_NET_DELAY_SYNC_DIAG);
    return s_admit_diag != 0;
}

uint32_t sim() { return vlox_session_sim_tick(g_np.session); }

void clear_latch() { s_starve.latched = s_starve.misses = s_starve.exit_count = s_starve.cleared_pending = 0; }

int try_admit_gameplay() {
    if (vlox_session_try_admit(g_np.session, sim())) {
        g_np.admitted = 1;
        return 1;
    }
    np_pad_keep_alive();
    return 0;
}

int try_admit_rollback();

int admit_with_latch() {
    const int enter = number_or(small_number(PsxEnv::PSX_NET_STARVATION_ENTER_FRAMES), 4);
    const int exit = number_or(small_number(PsxEnv::PSX_NET_STARVATION_EXIT_FRAMES), 3);
    const int st = g_np.sync_state;
    if (st == 3) {
        clear_latch();
        return np_save_coordination_admit();
    }
    if (st != 0 || sim() < kNoLatchBelowTick) {
        clear_latch();
        return g_np.rollback ? try_admit_rollback() : try_admit_gameplay();
    }
    if (s_starve.latched) {
        const int extra = small_number(PsxEnv::PSX_NET_STARVATION_EXIT_HR_LEAD);
        const int need = psx_netplay_input_delay() + (extra > 0 ? extra : 0);
        if (psx_netplay_remote_lead() < need) {
            s_starve.exit_count = 0;
            return 0;
        }
        if (++s_starve.exit_count < exit) return 0;
        s_starve.latched = s_starve.exit_count = s_starve.logged = 0;
        s_starve.cleared_pending = 1;
    }
    if (try_admit_gameplay()) {
        s_starve.misses = 0;
        if (s_starve.cleared_pending) {
            s_starve.cleared_pending = 0;
            s_starve.credit = number_or(small_number(PsxEnv::PSX_NET_STARVATION_RECOVERY_BURST), 0);
            if (diag_on()) {
                if (s_starve.credit > 0)
                    std::fprintf(
                        stderr,
                        "psxtovrel: delay_sync_starvation cleared sim=%u lead=%d D=%d \u2014 recovery burst %d\n",
                        sim(), psx_netplay_remote_lead(), psx_netplay_input_delay(), s_starve.credit);
                else
                    std::fprintf(stderr,
                                 "psxtovrel: delay_sync_starvation cleared sim=%u lead=%d D=%d \u2014 resume 1:1 "
                                 "(rebuild input buffer)\n",
                                 sim(), psx_netplay_remote_lead(), psx_netplay_input_delay());
            }
        }
        return 1;
    }
    s_starve.cleared_pending = 0;
    if (++s_starve.misses < enter) return 0;
    s_starve.latched = 1;
    s_starve.misses = 0;
    if (!s_starve.logged && diag_on())
        std::fprintf(stderr, "psxtovrel: delay_sync_starvation latched sim=%u lead=%d D=%d (enter=%d)\n", sim(),
                     psx_netplay_remote_lead(), psx_netplay_input_delay(), enter);
    s_starve.logged = 1;
    return 0;
}

// The local seat's pad for wire tick w: its frame, the staged pad, or the
// local neutral pad.
PsxNetPad local_pad(uint32_t w) {
    VLoxInputFrame f;
    PsxNetPad pad;
    if (vlox_session_peek_input(g_np.session, g_np.local_seat, w, &f)) {
        np_pad_from_frame(&f, &pad);
        return pad;
    }
    return g_np.staged_set ? g_np.staged : kNpLocalNeutralPad;
}

void store_row(int seat, const PsxNetPad &pad, uint32_t t) {
    KytInputRow row;
    netplay_ih_pad_to_frame(&pad, t, 0, &row);
    kyt_ih_put(&g_np.history, seat, &row);
}

// Seat s's remote frame for wire tick w, decoded.
bool remote_pad(int s, uint32_t w, PsxNetPad *pad) {
    VLoxInputFrame f;
    if (!vlox_session_peek_remote_input(g_np.session, s, w, &f)) return false;
    np_pad_from_frame(&f, pad);
    return true;
}

// Every seat's row of tick t; with `ask_scheduler` a missing remote frame may
// stall (false) instead of being predicted.
bool fill_rows(uint32_t t, uint32_t w, const VLoxSessionStats *st, bool ask_scheduler, int *invented) {
    for (int s = 0; s < g_np.seats; s++) {
        if (s == g_np.local_seat) {
            store_row(s, local_pad(w), t);
            continue;
        }
        PsxNetPad pad;
        if (remote_pad(s, w, &pad)) {
            store_row(s, pad, t);
            if (ask_scheduler) np_sched_note_remote_hit();
            continue;
        }
        if (ask_scheduler) {
            const int cap = g_np.prediction < 2 ? 2 : g_np.prediction > 16 ? 16 : g_np.prediction;
            if (np_sched_on_remote_miss(s, t, w, st, cap, nullptr)) return false;
        }
        KytInputRow row;
        kyt_ih_invent_hold_last(&g_np.history, s, t, &row);
        np_pad_edge(kNpEdgeInvent, s, row.buttons);
        ++*invented;
    }
    return true;
}

bool any_pressed(uint32_t w) {
    for (int s = 0; s < g_np.seats; s++) {
        PsxNetPad pad;
        if (s == g_np.local_seat) {
            VLoxInputFrame f;
            if (vlox_session_peek_input(g_np.session, s, w, &f))
                np_pad_from_frame(&f, &pad);
            else if (g_np.staged_set)
                pad = g_np.staged;
            else
                continue;
        } else if (!remote_pad(s, w, &pad)) {
            continue;
        }
        if (pad.buttons != 0xFFFF) return true;
    }
    return false;
}

bool all_remote_frames(uint32_t w) {
    PsxNetPad pad;
    for (int s = 0; s < g_np.seats; s++)
        if (s != g_np.local_seat && !remote_pad(s, w, &pad)) return false;
    return true;
}

// The tip hold: nothing runs past the episode's target plus its slack until
// every remote frame is there and no button is held.
bool tip_hold_blocks(uint32_t t, uint32_t w) {
    if (!psx_netplay_rb_tip_holding()) return false;
    const uint32_t from = psx_netplay_rb_tip_hold_rereplay_from();
    if (from && from < t) {
        np_sched_set_admit_stall("tip_hold_deferred");
        return true;
    }
    const uint32_t target = psx_netplay_rb_episode_target();
    if (target && target + psx_netplay_rb_tip_hold_invent_slack() < t) {
        if (!all_remote_frames(w)) {
            np_sched_set_admit_stall("tip_hold_remote");
            return true;
        }
        if (any_pressed(w)) {
            np_sched_set_admit_stall("tip_hold_buttons");
            return true;
        }
    }
    return false;
}

int try_admit_rollback() {
    const uint32_t t = sim();
    psx_netplay_rb_lockstep_no_invent();
    np_sched_sync_delay_from_session();
    if (!vlox_session_prepare_local_tip(g_np.session, t)) {
        np_sched_set_admit_stall("prepare_tip");
        return 0;
    }
    const uint32_t w = np_sched_wire_for_sim(t);
    VLoxSessionStats st{};
    vlox_session_get_stats(g_np.session, &st);
    if (np_sched_pre_admit(t, w, &st)) return 0;
    if (tip_hold_blocks(t, w)) return 0;
    int invented = 0;
    if (!fill_rows(t, w, &st, true, &invented)) return 0;
    np_sched_post_admit(invented);
    np_publish_hist_sio(t);
    g_np.admitted = 1;
    return 1;
}

int try_admit_load_barrier_rb() {
    const uint32_t t = sim();
    np_sched_set_admit_stall("load_barrier_rb");
    if (!vlox_session_prepare_local_tip(g_np.session, t)) {
        np_sched_set_admit_stall("load_barrier_prepare_tip");
        np_pad_keep_alive();
        return 0;
    }
    const uint32_t w = np_sched_wire_for_sim(t);
    int invented = 0;
    fill_rows(t, w, nullptr, false, &invented);
    np_publish_hist_sio(t);
    g_np.admitted = 1;
    np_sched_set_admit_stall("");
    return 1;
}

// A pending load replaces the machine at the safe point that follows the
// barrier, so the tick it lets through never runs on its pads. In delay-sync
// the peers' inputs for it may never come: a peer that took the load a few
// ticks below this side's tick stops sending there, and waiting for them held
// both sides until the barrier timed out. The tick is admitted as usual when
// its inputs are there, else without them.
int admit_during_load() {
    if (!np_load_pending()) return 0;
    if (g_np.admitted) return 1;
    if (g_np.rollback) return try_admit_load_barrier_rb();
    if (!try_admit_gameplay()) g_np.admitted = 1;
    return 1;
}

int admit_load_ready() {
    if (!(g_np.load_committed && g_np.load_ready_local && g_np.load_ready_peer) || g_np.admitted) return 0;
    if (g_np.rollback) {
        if (!try_admit_load_barrier_rb()) return 0;
    } else if (!vlox_session_try_admit(g_np.session, sim())) {
        np_pad_keep_alive();
        return 0;
    } else {
        g_np.admitted = 1;
    }
    g_np.sync_state = 0;
    g_np.load_ready_local = g_np.load_ready_peer = g_np.load_committed = 0;
    std::printf("psxtovrel: netplay load slot=%d \u2014 peer ready, resuming lockstep\n", g_np.sync_slot);
    return 1;
}

}  // namespace

// A coordinated save: ticks run normally until this side staged its write,
// then while it is pending (to reach the safe point); after it a guest waits
// for the hash probe and the host only catches up on a guest ahead of it.
int np_save_coordination_admit() {
    if (!g_np.save_staged || savestate_pending()) return g_np.rollback ? try_admit_rollback() : try_admit_gameplay();
    if (g_np.local_seat != 0) return 0;
    if (psx_netplay_remote_lead() >= 0) return 0;
    return g_np.rollback ? try_admit_rollback() : try_admit_gameplay();
}

void np_starvation_reset() { s_starve = Starvation{}; }

int np_starvation_latched() { return s_starve.latched; }
int np_catchup_credit() { return s_starve.credit; }
void np_catchup_credit_use() {
    if (s_starve.credit > 0) s_starve.credit--;
}

namespace {

// The shipped poll never asks a probe; a test build's probe may hold live
// ticks back at its stop.
template <bool kProbed>
int poll_admit() {
    if (!psx_netplay_active()) return 1;
    np_pump_session();
    if (!vlox_session_is_running(g_np.session)) {
        sio_netplay_canonicalize_session_pads(np_port_count());
        clear_latch();
        np_diag_tick();
        return 0;
    }
    if (!g_np.mc_synced) return 0;
    if (g_np.sync_state == 8) return admit_during_load();
    if (g_np.sync_state == 9) return admit_load_ready();
    if (kProbed && psx_netplay_probe()->holds_live()) return 0;
    if (g_np.rollback && g_np.sync_state == 0 && (psx_netplay_rb_active() || psx_netplay_rb_load_pending()) &&
        (!psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending())) {
        g_np.admitted = 0;
        const uint32_t t = sim();
        const int rc = psx_netplay_rb_try_admit();
        if (rc) np_rb_produce_local_tip_for_sim(t);
        // A live realign just loaded the snapshot of the tick before this
        // one: the guest resumes there and runs this tick, admitted as any
        // live tick is, on its published rows.
        if (!rc && psx_netplay_rb_live_resume_pending()) return try_admit_rollback();
        return rc;
    }
    if (g_np.admitted) return 1;
    if (g_np.rollback && g_np.sync_state == 0) return try_admit_rollback();
    return admit_with_latch();
}

}  // namespace

int psx_netplay_poll_admit() { return poll_admit<false>(); }
int psx_netplay_poll_admit_probed() { return poll_admit<true>(); }
