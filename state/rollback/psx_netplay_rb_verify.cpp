// The end of a rollback episode: verify at the target (post digests out and
// compared), the tip hold that keeps the episode open while the game runs on,
// and its finalise, which commits the episode and advertises the agreed tick.
#include "netplay/session/psx_netplay.h"
#include "netplay/transport/vlox_session.h"
#include "runtime/cpu_state.h"
#include "state/blob/state_digests.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_cost.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_realign.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/rollback/psx_netplay_sched.h"
#include "state/vlox/vlox_rollback.h"

// Resets by whole-struct assignment, so a field added to either struct is cleared too unless it is
// carried over like the hold-off stamp. The seat needs -1 because 0 is a real seat.
void rb_clear_tip_hold_fields() {
    RbTipHold &tip_hold = rb_tip_hold();
    const uint64_t holdoff_t0_ms = tip_hold.holdoff_t0_ms;
    tip_hold = RbTipHold{};
    tip_hold.holdoff_t0_ms = holdoff_t0_ms;
    tip_hold.rereplay_seat = -1;
    rb_tip_extend() = RbTipExtend{};
}

namespace {

constexpr int kResolvedOnHold = 8;
// Shortest round trip taken as a sample; an estimate below it counts as not yet measured.
constexpr uint32_t kRttMinMs = 4;

// Never returns 0, so a stamp can be told from a cleared field even if the clock reads 0.
uint64_t stamp_now() {
    const uint64_t now = rb_now_ms();
    return now ? now : 1;
}

// Only the core digest is kept for the exchange; the other parts are logged, to show which part of
// the machine differs after a mismatch. Without a CPU the digest is 0.
void post_digests(CPUState *cpu) {
    RbHandshake &handshake = rb_handshake();
    const RbCostScope cost(RbCost::digests);
    if (!cpu) {
        handshake.post_digest = 0;
        return;
    }
    log_cpu_digest_split(cpu, "post");
    CPUState copy = *cpu;
    // The PC is left out of the digest, so machines that stopped at different safe points can
    // still compare equal.
    copy.pc = 0;
    NetplayCoreDigestParts p{};
    netplay_core_digest_parts(&copy, &p);
    handshake.post_digest = p.core;
    uint32_t sio[5] = {};
    netplay_sio_digest_parts(sio);
    rb_log(
        "psxtovrel: rb post parts core=%08x aux=%08x (wire dig_m=%08x) dig=%08x | cpu=%08x clk=%08x tim=%08x "
        "ram=%08x dirty=%08x spad=%08x dma=%08x sio=%08x sioP=%08x/%08x/%08x/%08x/%08x",
        p.core, netplay_aux_digest().value, p.core, netplay_master_digest(&copy).value, p.cpu, p.clock, p.timers, p.ram,
        p.dirty_map, netplay_spad_digest(), netplay_dma_digest().value, netplay_sio_digest().value, sio[0], sio[1],
        sio[2], sio[3], sio[4]);
}

}  // namespace

// Puts both sides of the exchange back to idle. Anything that still needs the post's target, sent
// flag or start time has to read it before this call.
void rb_clear_post_exchange() {
    RbHandshake &handshake = rb_handshake();
    handshake.local_post_sent = 0;
    handshake.post_target = 0;
    rb_clear_peer_posts();
    handshake.verify_wait_ms = 0;
}

// The posts that arrived, each against this machine's: the first that differs
// aborts; all of them in and equal go on to the ownership decision.
void rb_compare_posts() {
    const RbBinding &bind = rb_binding();
    RbHandshake &handshake = rb_handshake();
    for (int seat = 0; seat < kRbSeats; seat++) {
        const RbPeerExchange &p = handshake.peers[seat];
        // A peer whose post has not arrived is passed over, not counted as different, so a
        // mismatch can abort before the remaining posts are in.
        if (!rb_is_peer_seat(seat) || !p.post_ok) continue;
        if (p.post_digest != handshake.post_digest) {
            // The divergence is reported to the rollback engine before the abort, while the
            // episode is still open.
            vlox_rb_on_post_diverge(bind.rb);
            return abort_episode_realign(rb_reason_post_core(handshake.post_digest, p.post_digest));
        }
        if (p.post_av != handshake.post_av) {
            vlox_rb_on_post_diverge(bind.rb);
            return abort_episode_realign(rb_reason_post_av(handshake.post_av, p.post_av));
        }
    }
    // Reached only when no arrived post differed. If some are still out, nothing happens and the
    // comparison has to be run again when they come.
    if (rb_all_peer_posts()) ownership_on_post_match(vlox_rb_get_target_tick(bind.rb));
}

// Starts the verify phase: pins the machine at the tip, computes its digests, sends them and
// compares with the posts already here. The digests must be ready before the comparison, which
// reads them from the handshake.
void enter_verify_at_tip(uint32_t tip) {
    const RbBinding &bind = rb_binding();
    RbHandshake &handshake = rb_handshake();
    VLoxSession *session = rb_session();
    if (!bind.bound || !session || !bind.rb) return;
    // A failed pin is only logged; the verify goes on, and enter_tip_hold tries to pin again if it
    // finds no blob for the tick.
    if (!pin_baseline_from_cpu(tip)) rb_log("psxtovrel: rb verify tip pin FAILED tip=%u", tip);
    uint32_t cd = 0;
    {
        // The braces end the cost measurement here, so that it covers the digests but not the
        // sending, and is complete before the cost report.
        const RbCostScope cost(RbCost::digests);
        handshake.post_av = netplay_av_digest().value;
        cd = netplay_cdrom_digest().value;
        post_digests(rb_cpu());
    }
    handshake.post_target = tip;
    vlox_rb_set_phase(bind.rb, VLOX_RB_VERIFY);
    // Start of the wait for the peers; enter_tip_hold later takes its round-trip sample from it.
    handshake.verify_wait_ms = rb_now_ms();
    vlox_session_send_rb_post(session, vlox_rb_get_epoch_id(bind.rb), tip, handshake.post_digest, handshake.post_av, 1);
    handshake.local_post_sent = 1;
    rb_log("psxtovrel: rb post sent tip=%u dig_m=%08x av=%08x cd=%08x (peer_ok=%d)", tip, handshake.post_digest,
           handshake.post_av, cd, rb_all_peer_posts() ? 1 : 0);
    rb_episode_cost_report(tip);
    // A faster peer's post may have arrived before this machine reached the tip, so it is compared
    // at once instead of waiting for another one.
    if (rb_any_peer_post()) rb_compare_posts();
}

// Opens the hold after a verify at tick a: records the agreed span, tells the peers, sets the
// hold's end and makes sure a snapshot of the tip is pinned.
void enter_tip_hold(uint32_t a) {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    RbRing &ring = rb_ring();
    const RbHandshake &handshake = rb_handshake();
    RbAgreement &agreed = rb_agreed();
    RbTipHold &tip_hold = rb_tip_hold();
    RbOwnership &ownership = rb_ownership();
    RbStats &stats = rb_stats();
    episode.replay_catchup_cap = ownership.chain_hops = ownership.chain_origin_tip = 0;
    // If the engine refuses the hold, the agreement, the pin and the post exchange are left as
    // they were; only the catch-up fields above are already cleared.
    if (!vlox_rb_enter_tip_hold(bind.rb)) return;
    psx_netplay_timesync_on_episode_boundary();
    agreed.through = a;
    agreed.valid = 1;
    // The agreed span runs from the load tick to a, and the snapshots inside it are kept when the
    // dense window evicts.
    agreed.span_lo = episode.load_tick;
    kyt_hc_prime_after(bind.slots.hash_confirm, a);
    vlox_rb_set_peer_convergence(bind.rb, a);
    uint32_t base = a;
    if (VLoxSession *session = rb_session()) {
        const uint32_t epoch = vlox_rb_get_epoch_id(bind.rb);
        for (int i = 0; i < kResolvedOnHold; i++) {
            vlox_session_send_rb_resolved(session, a);
            // The post is repeated along with the resolved tick, for a peer that still lacks it.
            // This needs the values that rb_clear_post_exchange wipes further down.
            if (handshake.local_post_sent)
                vlox_session_send_rb_post(session, epoch, handshake.post_target ? handshake.post_target : a,
                                          handshake.post_digest, handshake.post_av, 1);
        }
        // Only ever raised: an earlier, higher advertisement stands.
        if (agreed.local_advertised_through < a) agreed.local_advertised_through = a;
        agreed.peer_resolved_hb_last_ms = rb_now_ms();
        const uint32_t sim = rb_sim_tick();
        if (sim > base) base = sim;
    }
    // The runway counts from the later of a and the sim tick. With a 500, sim 503 and a runway of
    // 10 the hold lasts until 513, not 510.
    tip_hold.until = base + vlox_rb_get_tip_runway(bind.rb);
    tip_hold.quiet_t0_ms = 0;
    tip_hold.block_quiet = 0;
    tip_hold.coalesce_n = 0;
    tip_hold.rereplay_pending = 0;
    tip_hold.rereplay_from = tip_hold.rereplay_mismatch = 0;
    tip_hold.rereplay_seat = -1;
    episode.needs_advance = 0;
    tip_hold.enter_ms = stamp_now();
    // enter_verify_at_tip normally pinned this tick already. Keeping that blob matters because the
    // live machine may have moved on since; raising the mark stops live requests from replacing
    // the ring's copy.
    if (rb_pin_holds(a)) {
        if (ring.auth_snap_through < a) ring.auth_snap_through = a;
        rb_log("psxtovrel: rb tip-hold keep verify pin tip=%u bytes=%zu", a, rb_pin().size);
    } else if (!pin_baseline_from_cpu(a)) {
        rb_log("psxtovrel: rb tip-hold pin FAILED tip=%u — flush may SNAP-STALE", a);
    }
    // The time from sending the post to entering the hold serves as a first round-trip estimate,
    // only while there is none of at least 4 ms. A post sent at 1000 with the hold at 1030 gives
    // 30; a wait of 2 ms is ignored.
    if (handshake.local_post_sent && handshake.verify_wait_ms && stats.rtt_ema_ms < kRttMinMs) {
        const uint64_t e = rb_now_ms() - handshake.verify_wait_ms;
        if (e >= kRttMinMs && e <= kRttMaxMs) stats.rtt_ema_ms = uint32_t(e);
    }
    rb_clear_post_exchange();
    // With no prime tick, psx_netplay_rb_ignore_peer_frame_commit stops ignoring peer commits.
    rb_tip_extend().prime_tick = 0;
    rb_log("psxtovrel: rb tip-hold through=%u until=%u invent_slack=%u", a, tip_hold.until,
           vlox_rb_get_tip_seal_slack(bind.rb));
}

void finalize_tip_hold() {
    const RbBinding &bind = rb_binding();
    RbTipHold &tip_hold = rb_tip_hold();
    RbResim &resim = rb_resim();
    // Outside the commit phase there is no hold to finalise, so a repeated or late call changes
    // nothing.
    if (!bind.rb || vlox_rb_get_phase(bind.rb) != VLOX_RB_COMMIT) return;
    uint32_t through = vlox_rb_get_target_tick(bind.rb);
    // A deferred re-replay means the ticks after its start are not settled. With a target of 580
    // and a re-replay from 560, only 560 is committed.
    if (tip_hold.rereplay_pending && tip_hold.rereplay_from && tip_hold.rereplay_from < through) {
        rb_log("psxtovrel: rb tip-hold commit clamp %u→%u (deferred extension dropped)", through,
               tip_hold.rereplay_from);
        through = tip_hold.rereplay_from;
        // The hold ran the ticks after the mismatch on predictions its
        // coalescing has since promoted to the wire's inputs: no later
        // reconciliation sees them as mispredicted, so the dropped re-replay's
        // correction is tried again (an episode that runs them again, or the
        // digests confirming them, ends it).
        const uint32_t m = tip_hold.rereplay_mismatch;
        // A correction is retried only for a tick past the commit that has already been simulated,
        // with a known seat. It is done before the hold's fields are cleared.
        if (m > through && m < rb_sim_tick() && tip_hold.rereplay_seat >= 0)
            psx_netplay_retry_correction(m, tip_hold.rereplay_seat, "tip-hold commit dropped its re-replay");
    }
    // Both ends are the same tick, so the agreed span shrinks to that single tick.
    rb_commit_episode(through, through);
    rb_log("psxtovrel: rb episode commit through=%u (tip-hold)", through);
    rb_clear_committed_episode();
    rb_free_pin();
    resim.diverge_tick = resim.diverge_streak = 0;
    tip_hold.holdoff_t0_ms = stamp_now();
    psx_netplay_timesync_on_episode_boundary();
}

// No slack while a re-replay is deferred.
uint32_t psx_netplay_rb_tip_hold_invent_slack() {
    const RbBinding &bind = rb_binding();
    if (!bind.rb || rb_tip_hold().rereplay_pending) return 0;
    return vlox_rb_get_tip_seal_slack(bind.rb);
}

uint32_t psx_netplay_rb_tip_hold_rereplay_from() {
    const RbTipHold &tip_hold = rb_tip_hold();
    return tip_hold.rereplay_pending ? tip_hold.rereplay_from : 0;
}

// Clearing works at any time, but setting has an effect only during a tip hold. Setting also
// restarts the quiet period from nothing.
void psx_netplay_rb_tip_hold_block_quiet(int flag) {
    RbTipHold &tip_hold = rb_tip_hold();
    if (!flag) {
        tip_hold.block_quiet = 0;
        return;
    }
    if (!psx_netplay_rb_tip_holding()) return;
    tip_hold.block_quiet = 1;
    tip_hold.quiet_t0_ms = 0;
}

// Returns 1 when a peer's frame digest should be disregarded because this machine is still
// replaying or verifying. With a prime tick of 577, tick 577 is never ignored; tick 580 is ignored
// if there is no local digest yet or it differs, and accepted if equal.
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t sim, uint32_t peer) {
    const RbBinding &bind = rb_binding();
    const RbTipExtend &tip_extend = rb_tip_extend();
    if (!tip_extend.prime_tick || !bind.slots.hash_confirm || !psx_netplay_rb_active()) return 0;
    const uint32_t phase = vlox_rb_get_phase(bind.rb);
    if ((phase != VLOX_RB_REPLAY && phase != VLOX_RB_VERIFY) || sim <= tip_extend.prime_tick) return 0;
    uint32_t local = 0;
    if (!kyt_hc_local_digest(bind.slots.hash_confirm, sim, &local)) return 1;
    return local != peer;
}
