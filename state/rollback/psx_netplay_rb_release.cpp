// When a tip hold ends: quiet windows once nobody holds a button and the
// peer is not ahead, and caps counted from the hold's entry for every other
// case. A release flushes a deferred re-replay, or commits the hold.
#include "netplay/session/psx_netplay.h"
#include "netplay/transport/vlox_session.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/vlox/vlox_rollback.h"

namespace {

// Pad words are active low, so a word with every bit set means no button is down.
constexpr uint32_t kReleased = 0xFFFF;

// One reading of the hold, filled once in tip_hold_release so that each test in a pass judges the
// same values. t is the target tick, elapsed the milliseconds since entry.
struct Hold {
    uint32_t t, sim, remote_tip;
    uint64_t elapsed;
    bool entered, held, held_local, held_remote, blocked, ahead;
};

// The hold is tested again after a flush that returned false, so finalize_tip_hold runs only while
// a hold still stands.
void release() {
    if (!flush_tip_hold_deferred_rereplay() && psx_netplay_rb_tip_holding()) finalize_tip_hold();
}

// Zero means no window is running; the next passing quiet_test starts a full one.
void wait_quiet() { rb_tip_hold().quiet_t0_ms = 0; }

// Releases at once. ms is just the figure logged, so the caller must have tested the time itself.
void cap(const Hold &h, const char *name, uint32_t ms) {
    rb_log(
        "psxtovrel: rb tip-hold %s CAP %u — commit through=%u held=%d pending=%d held_local=%d held_remote=%d "
        "remote_tip=%u sim=%u",
        name, ms, h.t, h.held, h.blocked, h.held_local, h.held_remote, h.remote_tip, h.sim);
    release();
}

void safety_deferred(const Hold &h) {
    if (rb_once(RbOnce::hold_safety, h.t))
        rb_log(
            "psxtovrel: rb tip-hold SAFETY deferred (digital held) through=%u elapsed=%u ms held_local=%d "
            "held_remote=%d remote_tip=%u",
            h.t, unsigned(h.elapsed), h.held_local, h.held_remote, h.remote_tip);
    wait_quiet();
}

void defer_peer(const Hold &h) {
    if (rb_once(RbOnce::hold_defer_peer, h.t)) {
        if (rb_tip_hold().rereplay_pending)
            rb_log(
                "psxtovrel: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u — flush after %u ms "
                "coalesce",
                h.t, unsigned(h.elapsed), h.remote_tip, 400u);
        else
            rb_log(
                "psxtovrel: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u — flush after %u ms "
                "(bare peer-ahead; no ABSOLUTE 2000)",
                h.t, unsigned(h.elapsed), h.remote_tip, 400u);
    }
    wait_quiet();
}

// The quiet window: released once the sim reached the tip plus the slack and
// nothing held, blocked or ahead for long enough.
void quiet_test(const Hold &h) {
    const RbBinding &bind = rb_binding();
    RbTipHold &tip_hold = rb_tip_hold();
    const uint32_t slack = vlox_rb_get_tip_seal_slack(bind.rb), r = vlox_rb_get_tip_runway(bind.rb);
    // One failing condition discards the quiet time gathered so far: the window has to be
    // unbroken.
    if (h.sim < h.t + slack || h.held || h.ahead || h.blocked) return wait_quiet();
    const uint64_t now = rb_now_ms();
    if (!tip_hold.quiet_t0_ms) tip_hold.quiet_t0_ms = now;
    // With no runway the window never releases; the hold then ends through until or a cap.
    if (r == 0) return;
    // Runway ticks at 60 per second, kept within 100 to 150 ms: 8 gives 133 ms, 3 gives 100, 12
    // gives 150.
    const uint64_t window = r < 6 ? 100 : r >= 10 ? 150 : uint64_t(r) * 1000 / 60;
    if (now >= tip_hold.quiet_t0_ms + window) release();
}

void gate(const Hold &h, bool check_ahead) {
    const RbTipHold &tip_hold = rb_tip_hold();
    // A zero until sets no limit. Once the sim is past it, the release skips the quiet window, and
    // a blocked hold does not stop it.
    if (tip_hold.until && tip_hold.until < h.sim && !h.held && !(check_ahead && h.ahead)) return release();
    quiet_test(h);
}

bool held_remote(uint32_t t) {
    const RbBinding &bind = rb_binding();
    const int32_t n = bind.slots.seat_count && *bind.slots.seat_count >= 1 ? *bind.slots.seat_count : 2;
    const int local = bind.slots.local_seat ? *bind.slots.local_seat : 0;
    for (int seat = 0; seat < n; seat++) {
        if (seat == local) continue;
        // A negative result carries no buttons and does not count as held.
        const int32_t b = tip_hold_seat_buttons(seat, t);
        if (b >= 0 && uint32_t(b) != kReleased) return true;
    }
    return false;
}

// Paths c: something held, blocked, or the peer ahead.
void decide_busy(const Hold &h) {
    const uint64_t e = h.elapsed;
    // A button held by remote seats alone delays the commit for 500 ms at most, one held locally
    // for up to 2000 ms.
    const uint32_t l = h.held_remote && !h.held_local ? 500 : 2000;
    auto late_cap = [&] { h.held &&l == 500 ? cap(h, "REMOTE-HELD", 500) : cap(h, "ABSOLUTE", 2000); };
    if (!h.ahead) {
        if (e < 250) return gate(h, true);
        // Not held and not ahead leaves blocked as the reason for being here, and that waits no
        // longer than 250 ms.
        if (!h.held) return e <= 1999 ? cap(h, "SAFETY", 250) : cap(h, "ABSOLUTE", 2000);
        if (e < l) return safety_deferred(h);
        return l == 500 ? cap(h, "REMOTE-HELD", 500) : cap(h, "ABSOLUTE", 2000);
    }
    // A lead of 1 to 7 ticks still respects held buttons. At 600 ms a local hold is deferred (600
    // < 2000), while a remote-only hold is past its 500 and ends in the DEFER-PEER cap.
    if (h.remote_tip < h.t + 8) {
        if (e < 250) return wait_quiet();
        if (e < l && e <= 399) return defer_peer(h);
        if (h.held && e >= 400 && e < l) return safety_deferred(h);
        if (e <= 1999) return cap(h, "DEFER-PEER", 400);
        return late_cap();
    }
    // From a lead of 8 ticks on, held buttons no longer extend the wait: 400 ms ends it either
    // way.
    if (h.remote_tip <= h.t + 24) {
        if (e < 250) return wait_quiet();
        if (e <= 399) return defer_peer(h);
        return e <= 1999 ? cap(h, "DEFER-PEER", 400) : cap(h, "PEER-AHEAD", 400);
    }
    if (e < 250) return wait_quiet();
    if (e <= 399) {
        if (rb_tip_hold().rereplay_pending) {
            if (rb_once(RbOnce::hold_race, h.t))
                rb_log(
                    "psxtovrel: rb tip-hold RACE deferred (rereplay pending) through=%u elapsed=%u ms remote_tip=%u "
                    "— wait coalesce (cap %u ms)",
                    h.t, unsigned(e), h.remote_tip, 400u);
            return wait_quiet();
        }
        // A lead above 24 ticks with no re-replay pending commits from 250 ms on, without waiting
        // for 400.
        return cap(h, "RACE", 24);
    }
    return e <= 1999 ? cap(h, "DEFER-PEER", 400) : cap(h, "PEER-AHEAD", 400);
}

}  // namespace

void tip_hold_release() {
    RbTipHold &tip_hold = rb_tip_hold();
    VLoxSession *session = rb_session();
    if (!session || !psx_netplay_rb_tip_holding()) return;
    if (maybe_abandon_tip_extend()) return;
    Hold h{};
    h.t = vlox_rb_get_target_tick(rb_binding().rb);
    h.sim = rb_sim_tick();
    h.entered = tip_hold.enter_ms != 0;
    const uint64_t now = rb_now_ms();
    // A clock reading before the entry time counts as zero; the unsigned subtraction would
    // otherwise wrap to a huge elapsed and trip the caps.
    h.elapsed = h.entered && now >= tip_hold.enter_ms ? now - tip_hold.enter_ms : 0;
    uint16_t buttons = kReleased;
    h.held_local = psx_netplay_live_pad_buttons(&buttons) && buttons != kReleased;
    h.held_remote = held_remote(h.t);
    h.held = h.held_local || h.held_remote;
    const bool pending = tip_hold_wire_pending_release(h.t);
    // block_quiet stays latched until nothing is held and the wire has no release pending; until
    // then it keeps the hold blocked.
    if (!h.held && tip_hold.block_quiet && !pending) tip_hold.block_quiet = 0;
    h.blocked = pending || tip_hold.block_quiet;
    VLoxSessionStats stats{};
    vlox_session_get_stats(session, &stats);
    h.remote_tip = stats.highest_remote_tick;
    h.ahead = h.t < h.remote_tip;
    // Without an entry time the caps have nothing to count from, so until and the quiet window
    // decide alone.
    if (!h.entered) return gate(h, false);
    if (!h.held && !h.blocked && !h.ahead) {
        // After two or more coalesces the cap drops from 250 to 100 ms: at 120 ms a count of 2
        // releases here, while a count of 1 still goes through gate.
        if (tip_hold.coalesce_n >= 2) {
            if (h.elapsed > 99) {
                rb_log("psxtovrel: rb tip-hold THRASH CAP %u ms (coalesce_n=%u) — commit through=%u", 100u,
                       tip_hold.coalesce_n, h.t);
                return release();
            }
            if (tip_hold.until && tip_hold.until < h.sim) return release();
            return quiet_test(h);
        }
        if (h.elapsed < 250) return gate(h, false);
        return h.elapsed <= 1999 ? cap(h, "SAFETY", 250) : cap(h, "ABSOLUTE", 2000);
    }
    decide_busy(h);
}
