// Live realigns: a snapshot load outside an episode, back to a tick every
// machine agrees on, the clamp of the agreement evidence to that tick, the
// choice of that tick after a failure and the answer to a peer's ABORT.
#include "state/rollback/psx_netplay_rb_realign.h"
#include "netplay/transport/vlox_rings.h"
#include "netplay/transport/vlox_session.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_sched.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"

namespace {

void lower(uint32_t &value, uint32_t t) {
    if (value > t) value = t;
}

}  // namespace

void realign_invalidate_evidence(uint32_t t) {
    const RbBinding &bind = rb_binding();
    RbAgreement &agreed = rb_agreed();
    kyt_hc_prime_after(bind.slots.hash_confirm, t);
    if (agreed.valid && agreed.through > t) {
        agreed.through = t;
        lower(agreed.span_lo, t);
    }
    lower(agreed.peer_resolved_through, t);
    lower(agreed.local_advertised_through, t);
    const uint32_t dropped = kyt_snap_ring_drop_after(bind.snaps, t);
    lower(rb_ring().auth_snap_through, t);
    rb_log("psxtovrel: rb realign evidence clamp tick=%u (snaps_dropped=%u)", t, dropped);
}

uint32_t rb_wire_overwritten_through(uint32_t t) {
    const RbBinding &bind = rb_binding();
    VLoxSession *session = rb_session();
    if (!session) return 0;
    const int32_t count = bind.slots.seat_count ? *bind.slots.seat_count : 2;
    const int local = bind.slots.local_seat ? *bind.slots.local_seat : 0;
    uint32_t gone = 0;
    for (int seat = 0; seat < count; seat++) {
        if (seat == local) continue;
        for (uint32_t k = t + 1; k <= t + kVLoxRingSlots; k++) {
            VLoxInputFrame f{};
            const uint32_t wire = np_sched_wire_for_sim(k);
            if (vlox_session_peek_remote_input(session, seat, wire, &f) ||
                !vlox_session_peek_remote_input(session, seat, wire + kVLoxRingSlots, &f))
                break;
            if (k > gone) gone = k;
        }
    }
    return gone;
}

namespace {

// The first snapshot (ring or pin) from `from` to the newest one, or false.
bool first_snap_from(uint32_t from, uint32_t *out) {
    const RbBinding &bind = rb_binding();
    const RbPin &pin = rb_pin();
    const uint32_t newest = bind.snaps && kyt_snap_ring_count(bind.snaps) ? kyt_snap_ring_newest_tick(bind.snaps) : 0;
    const uint32_t last = pin.valid && pin.tick > newest ? pin.tick : newest;
    for (uint32_t k = from; k <= last; k++)
        if (rb_pin_holds(k) || kyt_snap_ring_has(bind.snaps, k)) return *out = k, true;
    return false;
}

}  // namespace

void schedule_live_realign(uint32_t t, const char *reason) {
    RbPending &pending = rb_pending();
    // The ticks after the realign run again on the peers' wire inputs; those
    // the ring already overwrote never come back (the peer ran a ring's
    // length ahead). Played on invented inputs instead, the machines parted
    // for good, and a movie's lockstep, which invents nothing, waited for
    // them until the admit stall ended the match. The realign goes no
    // further back than the first snapshot after them, or not at all.
    if (const uint32_t gone = rb_wire_overwritten_through(t)) {
        uint32_t later = 0;
        if (!first_snap_from(gone, &later)) {
            rb_log(
                "psxtovrel: rb realign SKIPPED tick=%u — the peer's inputs through %u are overwritten, no snap "
                "after them (%s)",
                t, gone, reason);
            return;
        }
        rb_log("psxtovrel: rb realign raised %u→%u — the peer's inputs through %u are overwritten (%s)", t, later, gone,
               reason);
        t = later;
    }
    const bool pin = rb_pin_holds(t);
    if (!pin && !kyt_snap_ring_has(rb_binding().snaps, t)) {
        rb_log("psxtovrel: rb realign SKIPPED tick=%u — snap missing (%s)", t, reason);
        return;
    }
    pending.load_tick = t;
    pending.live_realign = 1;
    pending.load_valid = 1;
    pending.resume_valid = 0;
    realign_invalidate_evidence(t);
    vlox_session_set_sim_tick(rb_session(), t + 1);
    rb_log("psxtovrel: rb realign queued tick=%u → sim=%u pin=%d (%s)", t, t + 1, pin ? 1 : 0, reason);
}

namespace {

bool below_cap(uint32_t t) {
    const RbAgreement &agreed = rb_agreed();
    return !agreed.bl_fork_cap || t < agreed.bl_fork_cap;
}

// Rule 4: the newest ring snapshot below the fork cap.
bool newest_below_cap(uint32_t *out) {
    const RbBinding &bind = rb_binding();
    const RbAgreement &agreed = rb_agreed();
    if (!bind.snaps || !agreed.bl_fork_cap || kyt_snap_ring_count(bind.snaps) == 0) return false;
    const uint32_t oldest = kyt_snap_ring_oldest_tick(bind.snaps);
    for (uint32_t t = agreed.bl_fork_cap; t-- > oldest;) {
        if (!kyt_snap_ring_has(bind.snaps, t)) continue;
        rb_log("psxtovrel: rb realign tip below fork cap %u → %u", agreed.bl_fork_cap, t);
        *out = t;
        return true;
    }
    return false;
}

// Rule 2: the agreed watermark; rules 3 and 4 when it is not in the ring.
bool agreed_tip(uint32_t *out) {
    const RbBinding &bind = rb_binding();
    const RbAgreement &agreed = rb_agreed();
    if (!bind.snaps) return false;
    if (below_cap(agreed.through) && kyt_snap_ring_has(bind.snaps, agreed.through)) {
        *out = agreed.through;
        return true;
    }
    return newest_below_cap(out);
}

}  // namespace

bool pick_realign_tip(uint32_t *out) {
    const RbBinding &bind = rb_binding();
    const RbEpisode &episode = rb_episode();
    const RbPin &pin = rb_pin();
    const RbAgreement &agreed = rb_agreed();
    if (episode.baseline_matched) {
        if (pin.valid && below_cap(pin.tick)) {
            *out = pin.tick;
            return true;
        }
        if (!bind.snaps) return false;
        if (below_cap(episode.load_tick)) {
            if (kyt_snap_ring_has(bind.snaps, episode.load_tick)) {
                *out = episode.load_tick;
                return true;
            }
            if (agreed.valid) return agreed_tip(out);
            return newest_below_cap(out);
        }
        if (agreed.valid && below_cap(agreed.through)) return agreed_tip(out);
        return newest_below_cap(out);
    }
    if (agreed.valid) return agreed_tip(out);
    return newest_below_cap(out);
}

bool honor_peer_abort_realign(uint32_t a, int applied, const RbAbortReason &reason) {
    const RbBinding &bind = rb_binding();
    const RbPin &pin = rb_pin();
    RbAgreement &agreed = rb_agreed();
    if (!bind.rb || !a || !bind.snaps) return false;
    uint32_t q = a;
    if (agreed.bl_fork_cap) {
        if (agreed.bl_fork_cap == 1) return false;
        if (q > agreed.bl_fork_cap - 1) q = agreed.bl_fork_cap - 1;
    }
    while (!kyt_snap_ring_has(bind.snaps, q)) {
        if (q == 0) return false;
        q--;
    }
    if (agreed.valid && a < agreed.through) {
        rb_log("psxtovrel: rb peer abort realign honor %u (snap=%u, agreed was %u — unilateral tip rolled back)", a, q,
               agreed.through);
        agreed.through = a;
        agreed.span_lo = a < q ? a : q;
        vlox_rb_demote_resolved_through(bind.rb, a);
        kyt_hc_prime_after(bind.slots.hash_confirm, a);
        if (pin.valid && pin.tick > a) rb_free_pin();
        rb_episode().baseline_matched = 0;
        schedule_live_realign(q, reason.text);
    } else if (applied) {
        rb_log("psxtovrel: rb peer abort realign follow %u (snap=%u)", a, q);
        schedule_live_realign(q, reason.text);
    } else {
        if (!rb_session()) return false;
        const uint32_t live = rb_sim_tick();
        if (q + 1 >= live) return false;
        rb_log("psxtovrel: rb peer abort realign live-ahead %u (snap=%u live=%u)", a, q, live);
        schedule_live_realign(q, reason.text);
        if (q + 8 < live) {
            np_sched_arm_absurd_invent_catchup();
            return true;
        }
    }
    if (reason.kind == RbAbortKind::baseline) np_sched_arm_absurd_invent_catchup();
    return true;
}
