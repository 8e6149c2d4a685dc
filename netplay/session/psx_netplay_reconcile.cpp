// Rollback wire reconciliation: the remote inputs that arrived are compared
// with the predicted rows of the last 65 ticks. A prediction the real input
// confirms is promoted into the history. One it contradicts on a tick the
// machine ran on it asks the rollback coordinator for an episode (or for a
// deferred one while rewinds are held back): the real input is promoted, and
// the machine is only right again once a replay ran the tick on it.
//
// Nothing that ran is absorbed: the game's pads reach RAM whole at every
// VBlank (the BIOS copies the buttons and both sticks), so a tick run on a
// stick a few steps off, or on a button held a tick too long, is another
// machine than the peer's. A difference once let through without a replay
// (inside a stick tolerance, a release during a movie's settling or after
// it, one the digests had not seen yet) parted the machines for good.
// Walks at most 65 ticks per remote seat; allocates nothing.
#include <cstdio>
#include <cstdlib>

#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/transport/vlox_input_frame.h"
#include "netplay/transport/vlox_session.h"
#include "platform/env/psx_env.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/netplay_input_hist.h"
#include "state/rollback/psx_netplay_rb.h"
#include "state/rollback/psx_netplay_sched.h"

namespace {

constexpr uint32_t kWindow = 64;  // the window is [s - 64, s]: 65 ticks

struct Deferred {
    bool valid;
    uint32_t tick;
    int seat;
    bool logged;
};

// The first case of one kind of outcome in a pass, and how many there were.
struct Tally {
    uint32_t n, first_t;
    int slot;
    uint16_t pub, wire;
    const char *reason;

    void count(uint32_t t, int seat, const KytInputRow &hist, const KytInputRow &w, const char *why = nullptr) {
        if (n++ == 0) {
            first_t = t;
            slot = seat;
            pub = hist.buttons;
            wire = w.buttons;
        }
        if (why && !reason) reason = why;
    }
};

struct Pass {
    uint32_t sim;
    const char *promote_only;  // the reason of a promote-only pass, else null
    // Only a movie's lockstep makes the pass promote-only: a tick before the
    // movie's first one still rewinds.
    bool lockstep_only;
    Tally no_resim, request;
    uint32_t opened, refused;
};

struct Book {
    bool begin_guard;
    uint32_t requests, last_tick;
    int last_seat;
    int64_t last_summary_sim;
    uint32_t suppressed;
    int64_t coalesce_tip, coalesce_edge;
    uint32_t coalesce_repeats;
};

Deferred s_deferred{false, 0, -1, false};
Book s_book{false, 0, 0, -1, -1, 0, -1, -1, 0};

bool sticks_equal(const KytInputRow &a, const KytInputRow &b) {
    return a.stick_x == b.stick_x && a.stick_y == b.stick_y;
}

bool remote_row(int seat, uint32_t t, KytInputRow *out) {
    VLoxInputFrame f;
    if (!vlox_session_peek_remote_input(g_np.session, seat, np_sched_wire_for_sim(t), &f)) return false;
    PsxNetPad pad;
    np_pad_from_frame(&f, &pad);
    netplay_ih_pad_to_frame(&pad, t, 0, out);
    return true;
}

void promote(int seat, const KytInputRow &wire) { kyt_ih_promote(&g_np.history, seat, &wire); }

bool tip_window(uint32_t *target, uint32_t *runway) {
    *target = psx_netplay_rb_episode_target();
    *runway = psx_netplay_rb_tip_runway();
    return psx_netplay_rb_tip_holding() && *target && *runway;
}

void register_deferred(uint32_t u, int seat) {
    if (s_deferred.valid && u >= s_deferred.tick) return;
    s_deferred = Deferred{true, u, seat, false};
}

void request_rewind(Pass &p, int seat, const KytInputRow &hist, const KytInputRow &wire) {
    if (s_book.begin_guard) return;
    // The pass asked for a rewind already: its replay (or the deferred one)
    // runs this tick again too when it came later; an earlier one (another
    // seat's) waits as the deferred rewind.
    if (p.opened || p.refused) {
        promote(seat, wire);
        if (wire.tick < p.request.first_t) register_deferred(wire.tick, seat);
        return;
    }
    s_book.begin_guard = true;
    s_book.requests++;
    s_book.last_tick = wire.tick;
    s_book.last_seat = seat;
    p.request.count(wire.tick, seat, hist, wire);
    promote(seat, wire);
    // An episode begun inside a live frame leaves the frame admitted: until
    // the episode's snapshot is loaded the machine holds what the frame ran,
    // and the frame ends as a live one (an episode that ends without a load
    // keeps that tick).
    if (psx_netplay_rb_begin_rewind(wire.tick, seat)) {
        p.opened++;
    } else {
        p.refused++;
        if (psx_netplay_rb_tip_holding()) psx_netplay_rb_tip_hold_block_quiet(1);
        // The wire row is promoted: no later pass sees this tick as
        // predicted again, and the machine keeps what it ran on the wrong
        // input (the machines part, and a stop right after it ends apart);
        // the rewind is tried again until it begins or the digests confirm
        // the tick.
        register_deferred(wire.tick, seat);
    }
    s_book.begin_guard = false;
}

bool ring_confirms(uint32_t u) { return np_hash_confirm_promote_gate(&g_np.hc, u) != 0; }

// Whether the pass holds a correction of tick u back as a deferred rewind.
bool held_back(const Pass &p, uint32_t u) {
    return p.promote_only && (!p.lockstep_only || psx_netplay_rb_lockstep_covers(u));
}

// One predicted tick of a seat whose real input arrived. The machine ran the
// tick on the prediction (the pad its port got): unless that pad is the one
// the real input gives, a replay has to run the tick again. The promote-only
// pass (sweep, cooldown or lockstep) never rewinds, it registers a deferred
// rewind instead; a movie's lockstep holds back only the ticks from the
// movie's first on: one before it ran on an invented input, and held back
// for the whole movie, its digest went out as it ran (the machines parted
// until the host's heal after the movie).
void reconcile_tick(Pass &p, int seat, const KytInputRow &hist, const KytInputRow &wire) {
    const uint32_t u = wire.tick;
    PsxNetPad ran;
    if (!np_applied_pad(seat, u, &ran) || np_row_gives_pad(wire, ran)) {
        promote(seat, wire);
        return;
    }
    np_sched_note_mispredict(p.sim - u);
    if (held_back(p, u)) {
        promote(seat, wire);
        p.no_resim.count(u, seat, hist, wire, p.promote_only);
        register_deferred(u, seat);
        return;
    }
    request_rewind(p, seat, hist, wire);
}

// A rewind that was only promoted while rewinds were held back.
void deferred_step(const Pass &p) {
    if (!s_deferred.valid || held_back(p, s_deferred.tick)) return;
    if (ring_confirms(s_deferred.tick)) {
        s_deferred = Deferred{false, 0, -1, false};
        return;
    }
    if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending()) return;
    if (!s_deferred.logged) {
        s_deferred.logged = true;
        std::fprintf(stderr,
                     "psxtovrel: rb deferred rewind t=%u slot=%d (completed-tick correction was promote-only in "
                     "cooldown)\n",
                     s_deferred.tick, s_deferred.seat);
    }
    if (psx_netplay_rb_begin_rewind(s_deferred.tick, s_deferred.seat)) s_deferred = Deferred{false, 0, -1, false};
}

void log_coalesce(uint32_t tip, uint32_t edge, int seat, uint16_t buttons) {
    if (s_book.coalesce_tip == int64_t(tip) && s_book.coalesce_edge == int64_t(edge)) {
        s_book.coalesce_repeats++;
        return;
    }
    if (s_book.coalesce_repeats)
        std::fprintf(stderr, "psxtovrel: rb tip-hold coalesce-ahead (suppressed %u repeats)\n",
                     s_book.coalesce_repeats);
    s_book.coalesce_repeats = 0;
    s_book.coalesce_tip = tip;
    s_book.coalesce_edge = edge;
    std::fprintf(stderr, "psxtovrel: rb tip-hold coalesce-ahead tip=%u edge=%u slot=%d tip_btn=%04x\n", tip, edge, seat,
                 buttons);
}

// While holding at the tip: the first remote input after the target that
// differs from the target's row extends the episode (or begins one).
void coalesce_tip_hold() {
    uint32_t target = 0, runway = 0;
    if (s_book.begin_guard || !psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending() ||
        psx_netplay_rb_is_resimulating() || !tip_window(&target, &runway))
        return;
    for (int seat = 0; seat < g_np.seats; seat++) {
        KytInputRow tip;
        if (seat == g_np.local_seat || !kyt_ih_get(&g_np.history, seat, target, &tip) || !tip.valid) continue;
        uint32_t edge = 0;
        KytInputRow at_edge{};
        for (uint32_t k = target + 1; k <= target + runway && k < target + kKytTickRing; k++) {
            KytInputRow w;
            if (!remote_row(seat, k, &w)) break;
            if (w.buttons != tip.buttons || !sticks_equal(w, tip)) {
                edge = k;
                at_edge = w;
                break;
            }
        }
        if (!edge) continue;
        for (uint32_t k = target + 1; k <= edge; k++) {
            KytInputRow w;
            if (remote_row(seat, k, &w)) promote(seat, w);
        }
        log_coalesce(target, edge, seat, tip.buttons);
        if (psx_netplay_rb_tip_extend(edge, seat) || psx_netplay_rb_begin_rewind(edge, seat)) return;
        psx_netplay_rb_tip_hold_block_quiet(1);
    }
}

void summary(const Pass &p) {
    const bool any = p.no_resim.n || p.request.n;
    if (!any) return;
    if (s_book.last_summary_sim == int64_t(p.sim) && !p.opened) {
        s_book.suppressed++;
        return;
    }
    if (s_book.suppressed)
        std::fprintf(stderr, "psxtovrel: rb wire diag (+%u similar pumps suppressed)\n", s_book.suppressed);
    s_book.suppressed = 0;
    s_book.last_summary_sim = p.sim;
    if (const Tally &t = p.no_resim; t.n)
        std::fprintf(stderr,
                     "psxtovrel: rb wire promote-no-resim sim=%u n=%u reason=%s first_t=%u slot=%d pub=%04x wire=%04x "
                     "(hist ok; the rewind waits until rewinds are allowed)\n",
                     p.sim, t.n, t.reason ? t.reason : "?", t.first_t, t.slot, t.pub, t.wire);
    if (const Tally &t = p.request; t.n)
        std::fprintf(stderr,
                     "psxtovrel: rb wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x \u2192 episode_open=%u "
                     "begin_refused=%u\n",
                     p.sim, t.first_t, t.slot, t.pub, t.wire, p.opened, p.refused);
}

}  // namespace

void np_reconcile_reset() {
    s_deferred = Deferred{false, 0, -1, false};
    s_book = Book{false, 0, 0, -1, -1, 0, -1, -1, 0};
}

uint32_t np_reconcile_rewind_requests() { return s_book.requests; }

int np_reconcile_deferred_tick(uint32_t *tick, int *seat) {
    if (tick) *tick = s_deferred.tick;
    if (seat) *seat = s_deferred.seat;
    return s_deferred.valid;
}

void psx_netplay_retry_correction(uint32_t tick, int seat, const char *why) {
    register_deferred(tick, seat);
    std::fprintf(stderr, "psxtovrel: rb correction t=%u slot=%d kept for a retry (%s)\n", tick, seat, why);
}

void np_rollback_reconcile_wire() {
    if (!g_np.rollback || !g_np.session || !vlox_session_is_running(g_np.session)) return;
    Pass p{};
    p.sim = vlox_session_sim_tick(g_np.session);
    const bool sweep = psx_netplay_rb_take_promote_sweep() != 0;
    const bool cooldown = psx_netplay_rb_rewind_suppressed() != 0;
    const bool fmv_defer = psx_netplay_rb_fmv_defer_rewind() != 0;
    const bool lockstep = psx_netplay_rb_lockstep_no_invent() != 0;
    p.promote_only = sweep ? "sweep" : cooldown ? "cooldown" : lockstep ? "fmv-lockstep" : nullptr;
    p.lockstep_only = !sweep && !cooldown && lockstep;
    if (!fmv_defer && !s_book.begin_guard) deferred_step(p);

    const uint32_t from = (p.sim > kWindow ? p.sim : kWindow) - kWindow;
    for (int seat = 0; seat < g_np.seats; seat++) {
        if (seat == g_np.local_seat) continue;
        for (uint32_t u = from; u <= p.sim; u++) {
            KytInputRow hist, wire;
            if (!kyt_ih_get(&g_np.history, seat, u, &hist) || !hist.valid || !hist.predicted) continue;
            if (!remote_row(seat, u, &wire)) continue;
            reconcile_tick(p, seat, hist, wire);
        }
    }
    coalesce_tip_hold();
    summary(p);
}
