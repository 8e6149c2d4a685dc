// Replaying an episode's span again from a snapshot when its target moved:
// choosing the snapshot and restarting the replay once it is loaded.
#include "netplay/transport/vlox_session.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"

namespace {

// The newest snapshot from prefer down to the load tick L; L (or a later
// pinned tick) when the ring holds none of them.
uint32_t rereplay_load_tick(uint32_t prefer, uint32_t l) {
    const RbBinding &bind = rb_binding();
    const RbPin &pin = rb_pin();
    for (uint32_t t = prefer; t > l; t--)
        if (kyt_snap_ring_has(bind.snaps, t)) return t;
    if (kyt_snap_ring_has(bind.snaps, l)) return l;
    return pin.valid && pin.tick > l ? pin.tick : l;
}

}  // namespace

void schedule_episode_rereplay(uint32_t mismatch) {
    const RbBinding &bind = rb_binding();
    RbPending &pending = rb_pending();
    RbHandshake &handshake = rb_handshake();
    const uint32_t l = vlox_rb_get_load_tick(bind.rb);
    const uint32_t prefer = mismatch != 0 && l < mismatch - 1 ? mismatch - 1 : l;
    if (tip_extend_keep_live(prefer)) return;
    // While the replay is under way only the ticks it has run are of the
    // corrected machine: the ring's later snapshots are still the ones the
    // machine ran before the episode. (A follower whose replay stood at 553
    // loaded its old 577 and ended at 580 two cycles and its RAM apart.)
    uint32_t newest = prefer;
    if (vlox_rb_get_phase(bind.rb) == VLOX_RB_REPLAY) {
        const uint32_t sim = vlox_session_sim_tick(rb_session());
        const uint32_t ran = sim > l + 1 ? sim - 1 : l;
        if (ran < newest) newest = ran;
    }
    const uint32_t a = rereplay_load_tick(newest, l);
    pending.load_tick = a;
    pending.load_valid = 1;
    rb_tip_extend().rereplay = 1;
    pending.resume_valid = 0;
    pending.resume_pc = 0;
    rb_episode().snap_applied = 0;
    handshake.local_post_sent = 0;
    handshake.post_target = 0;
    rb_clear_peer_posts();
    handshake.verify_wait_ms = 0;
    vlox_rb_set_phase(bind.rb, VLOX_RB_REPLAY);
    rb_log("psxtovrel: rb tip-extend rereplay load=%u prefer=%u target=%u has_prefer=%d", a, prefer,
           vlox_rb_get_target_tick(bind.rb), kyt_snap_ring_has(bind.snaps, prefer) ? 1 : 0);
}

void arm_rereplay_after_load(uint32_t t) {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    RbPending &pending = rb_pending();
    RbResim &resim = rb_resim();
    VLoxSession *session = rb_session();
    if (!bind.bound || !session || !bind.rb) return;
    resim.audit_valid = 0;
    resim.audit_sim = resim.audit_core = 0;
    kyt_hc_prime_after(bind.slots.hash_confirm, t);
    rb_tip_extend().prime_tick = t;
    episode.snap_applied = 1;
    pending.load_valid = 0;
    pending.load_tick = 0;
    if (vlox_rb_get_target_tick(bind.rb) <= t) {
        vlox_session_set_sim_tick(session, t);
        episode.needs_advance = 0;
        if (!pending.resume_valid) {
            enter_verify_at_tip(t);
            return;
        }
        episode.empty_span_verify_pending = 1;
        rb_log("psxtovrel: rb rereplay empty span load=target=%u (defer verify; resume_pending=1)", t);
        return;
    }
    vlox_session_set_sim_tick(session, t + 1);
    if (rb_arm_rows_ready(t + 1)) arm_replay_tick(t + 1);
}
