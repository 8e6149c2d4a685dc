// Replaying an episode's span again from a snapshot when its target moved:
// choosing the snapshot and restarting the replay once it is loaded.
#include "netplay/transport/vlox_session.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_internal.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"

namespace {

// The newest snapshot from prefer down to the load tick L; L (or a later
// pinned tick) when the ring holds none of them.
uint32_t rereplay_load_tick(uint32_t prefer, uint32_t l) {
    const PsxRbState &s = g_rbs;
    for (uint32_t t = prefer; t > l; t--)
        if (kyt_snap_ring_has(s.bind.snaps, t)) return t;
    if (kyt_snap_ring_has(s.bind.snaps, l)) return l;
    return s.pin.valid && s.pin.tick > l ? s.pin.tick : l;
}

}  // namespace

void schedule_episode_rereplay(uint32_t mismatch) {
    PsxRbState &s = g_rbs;
    const uint32_t l = vlox_rb_get_load_tick(s.bind.rb);
    const uint32_t prefer = mismatch != 0 && l < mismatch - 1 ? mismatch - 1 : l;
    if (tip_extend_keep_live(prefer)) return;
    const uint32_t a = rereplay_load_tick(prefer, l);
    s.pending.load_tick = a;
    s.pending.load_valid = 1;
    s.tip_extend.rereplay = 1;
    s.pending.resume_valid = 0;
    s.pending.resume_pc = 0;
    s.episode.snap_applied = 0;
    s.handshake.local_post_sent = 0;
    s.handshake.post_target = 0;
    rb_clear_peer_posts();
    s.handshake.post_rexmit_logged = 0;
    s.handshake.verify_wait_ms = 0;
    vlox_rb_set_phase(s.bind.rb, VLOX_RB_REPLAY);
    rb_log("psxtovrel: rb tip-extend rereplay load=%u prefer=%u target=%u has_prefer=%d", a, prefer,
           vlox_rb_get_target_tick(s.bind.rb), kyt_snap_ring_has(s.bind.snaps, prefer) ? 1 : 0);
}

void arm_rereplay_after_load(uint32_t t) {
    PsxRbState &s = g_rbs;
    VLoxSession *session = rb_session();
    if (!s.bind.bound || !session || !s.bind.rb) return;
    s.resim.audit_valid = 0;
    s.resim.audit_sim = s.resim.audit_core = 0;
    kyt_hc_prime_after(s.bind.slots.hash_confirm, t);
    s.tip_extend.prime_tick = t;
    s.episode.snap_applied = 1;
    s.pending.load_valid = 0;
    s.pending.load_tick = 0;
    if (vlox_rb_get_target_tick(s.bind.rb) <= t) {
        vlox_session_set_sim_tick(session, t);
        s.episode.needs_advance = 0;
        if (!s.pending.resume_valid) {
            enter_verify_at_tip(t);
            return;
        }
        s.episode.empty_span_verify_pending = 1;
        rb_log("psxtovrel: rb rereplay empty span load=target=%u (defer verify; resume_pending=1)", t);
        return;
    }
    vlox_session_set_sim_tick(session, t + 1);
    if (rb_arm_rows_ready(t + 1)) arm_replay_tick(t + 1);
}
