// Live realigns: a snapshot load outside an episode, back to a tick every
// machine agrees on, and the clamp of the agreement evidence to that tick.
#include "netplay/vlox_session.h"
#include "state/kyt_hash_confirm.h"
#include "state/psx_netplay_rb_internal.h"
#include "state/snap_ring.h"

namespace {

void lower(uint32_t &value, uint32_t t) {
    if (value > t) value = t;
}

}  // namespace

void realign_invalidate_evidence(uint32_t t) {
    PsxRbState &s = g_rbs;
    kyt_hc_prime_after(s.b.hash_confirm, t);
    if (s.agreed_valid && s.agreed_through > t) {
        s.agreed_through = t;
        lower(s.agreed_span_lo, t);
    }
    lower(s.peer_resolved_through, t);
    lower(s.local_advertised_through, t);
    const uint32_t dropped = kyt_snap_ring_drop_after(s.snaps, t);
    lower(s.auth_snap_through, t);
    rb_log("psxtovrel: rb realign evidence clamp tick=%u (snaps_dropped=%u)", t, dropped);
}

void schedule_live_realign(uint32_t t, const char *reason) {
    PsxRbState &s = g_rbs;
    const bool pin = rb_pin_holds(t);
    if (!pin && !kyt_snap_ring_has(s.snaps, t)) {
        rb_log("psxtovrel: rb realign SKIPPED tick=%u — snap missing (%s)", t, reason);
        return;
    }
    s.pending_load_tick = t;
    s.live_realign_pending = 1;
    s.pending_load_valid = 1;
    s.pending_resume_valid = 0;
    realign_invalidate_evidence(t);
    vlox_session_set_sim_tick(rb_session(), t + 1);
    rb_log("psxtovrel: rb realign queued tick=%u → sim=%u pin=%d (%s)", t, t + 1, pin ? 1 : 0, reason);
}
