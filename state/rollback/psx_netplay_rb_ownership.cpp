// Ownership after an episode's post digests match: go live, hold the tip, or
// chain another episode to catch up with a confirmed frontier far ahead; and,
// during a replay, the target grown step by step toward that frontier; and
// the commit that ends an episode, a chain hop's or a tip hold's.
#include <cstdlib>

#include "netplay/transport/vlox_session.h"
#include "platform/env/psx_env.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/rollback/psx_netplay_sched.h"
#include "state/vlox/vlox_rollback.h"

namespace {

// Marks everything through the tip as agreed and advertises it. A normal commit comes through
// here, and so does a live exit that finds no active episode.
void commit_at(uint32_t tip, uint32_t span_lo) {
    RbAgreement &agreed = rb_agreed();
    rb_episode().count++;
    agreed.valid = 1;
    agreed.through = tip;
    agreed.span_lo = span_lo;
    kyt_hc_prime_after(rb_binding().slots.hash_confirm, tip);
    advertise_agreed_resolved(tip);
}

}  // namespace

// The epoch is read from the session, so this has to run before rb_clear_committed_episode resets
// it, as commit_hop does.
void rb_commit_episode(uint32_t tip, uint32_t span_lo) {
    const RbBinding &bind = rb_binding();
    commit_at(tip, span_lo);
    const uint32_t epoch = vlox_rb_get_epoch_id(bind.rb);
    rb_commits().last_epoch = epoch;
    rb_drop_stashed_begin_of(epoch);
    // COMMIT goes out three times against loss. The receiver drops a repeat of the same epoch
    // whose tick is no higher, so the copies do no harm. A tip of 0 is not sent, since on_commit
    // ignores it.
    if (VLoxSession *session = rb_session(); session && tip)
        for (int i = 0; i < 3; i++) rb_send_sync(session, RbSync::commit, epoch, 0, tip, 0, 0, 0);
}

// Resets the session and the per-episode flags and streaks, but leaves agreed.valid, through and
// span_lo alone, so the commit recorded just before survives.
void rb_clear_committed_episode() {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    RbAgreement &agreed = rb_agreed();
    vlox_rb_session_reset(bind.rb);
    rb_clear_tip_hold_fields();
    episode.needs_advance = episode.snap_applied = episode.empty_span_verify_pending = episode.baseline_matched = 0;
    clear_episode_wire_state();
    rb_aborts().bl_mismatch_streak = agreed.fork_streak = agreed.fork_streak_tick = 0;
    agreed.bl_fork_cap = agreed.peer_nack_floor = 0;
}

namespace {

constexpr uint32_t kSealChunkSpan = 23;

// The default follows the input delay: a delay of 10 gives 9, 8 gives 7, and anything below 8, or
// no delay slot, gives 6.
uint32_t min_ahead() {
    const RbBinding &bind = rb_binding();
    const int32_t delay = bind.slots.input_delay ? *bind.slots.input_delay : 0;
    return rb_decimal_setting(PsxEnv::PSX_RB_CHAIN_MIN_AHEAD, delay >= 8 ? uint32_t(delay - 1) : 6);
}

// Zero means no chain is running, so the next chain starts with its whole hop and tick budget and
// with no cap on the replay target.
void clear_chain_counters() {
    RbOwnership &ownership = rb_ownership();
    rb_episode().replay_catchup_cap = ownership.chain_hops = ownership.chain_origin_tip = 0;
}

// The chain is held off after a chain ended (by tip and by time).
bool chain_suppressed(uint32_t tip) {
    RbOwnership &ownership = rb_ownership();
    const uint64_t now = rb_now_ms();
    // Both limits must pass, the tick limit first. With a tip limit of 200 and a time limit of
    // 5000 ms, tip 190 is held off at any time, while tip 200 clears the tick limit and is then
    // held only until 5000.
    if (ownership.chain_suppress_until_tip && tip < ownership.chain_suppress_until_tip) {
        if (ownership.chain_suppress_until_ms && now >= ownership.chain_suppress_until_ms)
            ownership.chain_suppress_until_ms = 0;
        return true;
    }
    if (ownership.chain_suppress_until_tip) ownership.chain_suppress_until_tip = 0;
    if (ownership.chain_suppress_until_ms && now < ownership.chain_suppress_until_ms) return true;
    ownership.chain_suppress_until_ms = 0;
    return false;
}

// Step 4.4: this episode commits as a hop of the chain.
void commit_hop(uint32_t tip) {
    const RbBinding &bind = rb_binding();
    RbRing &ring = rb_ring();
    RbOwnership &ownership = rb_ownership();
    // Read before rb_clear_committed_episode below resets the session that holds it.
    const uint32_t load = vlox_rb_get_load_tick(bind.rb);
    rb_commit_episode(tip, load < tip ? load : tip);
    // A pin already at the tip is kept; otherwise one is made from the current CPU state. If that
    // fails the hop still stands, but skip_snap below stays 0.
    if (rb_pin_holds(tip)) {
        if (ring.auth_snap_through < tip) ring.auth_snap_through = tip;
        rb_log("psxtovrel: rb ownership chain keep verify pin tip=%u bytes=%zu", tip, rb_pin().size);
    } else if (!pin_baseline_from_cpu(tip)) {
        rb_log("psxtovrel: rb ownership chain tip=%u — CPU pin FAILED (skip-snap disabled)", tip);
    }
    rb_clear_committed_episode();
    ownership.skip_snap = rb_pin_holds(tip) ? 1 : 0;
    // Only the first hop sets the origin, so the tick budget counts from where the chain began and
    // not from its latest hop.
    if (!ownership.chain_origin_tip) ownership.chain_origin_tip = tip;
    ownership.chain_hops++;
}

}  // namespace

// Ends the episode without leaving a tip hold behind. A hold in place is finalized, an active
// episode enters the hold and leaves it at once, and with neither the tip is simply committed.
// With arm set, new chains are then held off for a while.
void ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char *reason, bool arm) {
    const RbBinding &bind = rb_binding();
    const RbEpisode &episode = rb_episode();
    RbOwnership &ownership = rb_ownership();
    RbHeal &heal = rb_heal();
    const RbPlatform &platform = rb_platform();
    rb_log("psxtovrel: rb ownership Live tip=%u frontier=%u (%s) — no TipHold", tip, frontier, reason);
    if (heal.kf) {
        heal.kf = 0;
        rb_fmv().core_match_streak = 0;
        // A negative last_begin_mismatch means none was recorded; the heal's own fork tick stands
        // in for it.
        const uint32_t fork = episode.last_begin_mismatch >= 0 ? uint32_t(episode.last_begin_mismatch) : heal.fork_tick;
        if (platform.nondet && platform.keep_tick && platform.keep_tick < tip)
            rb_post_fmv_platform_accept(tip, fork, "heal Live past platform keep");
        else
            rb_post_fmv_platform_nondet_enter(tip, fork, tip, "post-FMV heal KF Live");
    }
    if (bind.rb) rb_drop_stashed_begin_of(vlox_rb_get_epoch_id(bind.rb));
    clear_chain_counters();
    if (vlox_rb_is_tip_holding(bind.rb)) {
        finalize_tip_hold();
    } else if (vlox_rb_is_active(bind.rb)) {
        enter_tip_hold(tip);
        finalize_tip_hold();
    } else {
        commit_at(tip, tip);
        psx_netplay_timesync_on_episode_boundary();
    }
    // The exit made because chaining is suppressed passes arm as false, so the running limits are
    // not pushed further out by their own effect.
    if (!arm) return;
    const uint32_t ticks = uint32_t(psx_env_int(PsxEnv::PSX_RB_CHAIN_SUPPRESS_TICKS));
    const uint32_t ms = uint32_t(psx_env_int(PsxEnv::PSX_RB_CHAIN_SUPPRESS_MS));
    // A setting of 0 turns the tick limit off. With 30 ticks and tip 500, chains wait for tip 530.
    ownership.chain_suppress_until_tip = ticks ? tip + ticks : 0;
    if (ms) {
        const uint64_t until = rb_now_ms() + ms;
        // Zero stands for no time limit, so a deadline that comes out as 0 is stored as 1.
        ownership.chain_suppress_until_ms = until ? until : 1;
    } else {
        ownership.chain_suppress_until_ms = 0;
    }
    rb_log("psxtovrel: rb ownership chain suppress until tip=%u +%ums (from tip=%u)",
           ownership.chain_suppress_until_tip, ms, tip);
}

// Picks what follows a matched post by how far the confirmed frontier lies past the tip. With tip
// 100 and a minimum of 6, frontier 100 holds the tip, 101 to 106 goes live, and 107 or more may
// chain if neither suppression nor budget forbids it.
void ownership_on_post_match(uint32_t tip) {
    const RbBinding &bind = rb_binding();
    RbAgreement &agreed = rb_agreed();
    RbOwnership &ownership = rb_ownership();
    const uint32_t fr = psx_netplay_rb_confirmed_frontier(tip + 1);
    if (agreed.peer_ahead_light_episode) {
        // The flag counts for one episode only, so it is cleared before the exit.
        agreed.peer_ahead_light_episode = 0;
        rb_log("psxtovrel: rb peer-ahead light tip=%u frontier=%u → Live (no ownership chain)", tip, fr);
        return ownership_exit_to_live(tip, fr, "peer-ahead light", true);
    }
    if (rb_heal().kf) {
        rb_log("psxtovrel: rb post-FMV heal KF tip=%u frontier=%u → Live (no ownership chain)", tip, fr);
        return ownership_exit_to_live(tip, fr, "post-FMV heal KF", true);
    }
    const uint32_t a = min_ahead();
    if (fr <= tip) {
        rb_log("psxtovrel: rb ownership final tip=%u frontier=%u min_ahead=%u → tip-hold", tip, fr, a);
        clear_chain_counters();
        if (bind.rb) rb_drop_stashed_begin_of(vlox_rb_get_epoch_id(bind.rb));
        return enter_tip_hold(tip);
    }
    if (fr <= tip + a) {
        rb_log("psxtovrel: rb ownership final tip=%u frontier=%u min_ahead=%u → Live (confirmed ahead)", tip, fr, a);
        return ownership_exit_to_live(tip, fr, "final confirmed ahead", true);
    }
    const bool media = psx_netplay_rb_fmv_media_active() != 0;
    const uint32_t max_hops = rb_decimal_setting(PsxEnv::PSX_RB_CHAIN_MAX_HOPS, media ? 1 : 2);
    const uint32_t max_ticks = rb_decimal_setting(PsxEnv::PSX_RB_CHAIN_MAX_TICKS, media ? 8 : 48);
    if (chain_suppressed(tip)) {
        rb_log("psxtovrel: rb ownership chain SUPPRESS tip=%u frontier=%u min_ahead=%u (until_tip=%u) → Live", tip, fr,
               a, ownership.chain_suppress_until_tip);
        return ownership_exit_to_live(tip, fr, "chain suppress", false);
    }
    const uint32_t origin = ownership.chain_origin_tip;
    // An origin of 0 gives a span of 0. With the defaults of 2 hops and 48 ticks, a chain from tip
    // 100 may hop again at tip 123 (one hop, span 23), but the next match finds two hops and goes
    // live.
    const uint32_t span = origin && origin <= tip ? tip - origin : 0;
    if ((max_hops && ownership.chain_hops >= max_hops) || (origin && span >= max_ticks)) {
        rb_log(
            "psxtovrel: rb ownership chain BUDGET tip=%u frontier=%u hops=%u span=%u (max_hops=%u max_ticks=%u) → "
            "Live",
            tip, fr, ownership.chain_hops, span, max_hops, max_ticks);
        return ownership_exit_to_live(tip, fr, "chain budget", true);
    }
    commit_hop(tip);
    const int local = bind.slots.local_seat ? *bind.slots.local_seat : 0;
    // Seat 0 alone begins the next hop. The others follow its BEGIN, which may have arrived during
    // the episode just ended and wait in the stash.
    if (local != 0) {
        rb_log("psxtovrel: rb ownership chain tip=%u frontier=%u — wait FOLLOW (slot %d; skip-snap pin=%d hop=%u)", tip,
               fr, local, ownership.skip_snap, ownership.chain_hops);
        apply_stashed_begin();
        return;
    }
    // These two fields are set only for the duration of the begin call below and cleared after it,
    // whether it succeeds or not.
    ownership.chain = 1;
    ownership.chain_frontier = fr;
    // The frontier is past the tip here, so this comes to tip + 1: tip 100 and frontier 130 give
    // 101.
    const uint32_t mismatch = fr < tip + 1 ? fr : tip + 1;
    rb_log(
        "psxtovrel: rb ownership chain tip=%u frontier=%u mismatch=%u (Replay owns catch-up — no TipHold; skip-snap "
        "pin=%d hop=%u)",
        tip, fr, mismatch, ownership.skip_snap, ownership.chain_hops);
    const int32_t count = bind.slots.seat_count ? *bind.slots.seat_count : 2;
    if (!psx_netplay_rb_begin_rewind(mismatch, !bind.slots.seat_count || count >= 2 ? 1 : local)) {
        rb_log("psxtovrel: rb ownership chain FAILED tip=%u frontier=%u — tip-hold", tip, fr);
        // The hop is committed already, so a refused begin only ends the chain and falls back to
        // holding the same tip.
        ownership.skip_snap = 0;
        clear_chain_counters();
        enter_tip_hold(tip);
    }
    ownership.chain = 0;
    ownership.chain_frontier = 0;
}

void psx_netplay_rb_ownership_step() {
    const RbBinding &bind = rb_binding();
    const RbEpisode &episode = rb_episode();
    if (!bind.bound || !rb_session() || !bind.rb || !vlox_rb_is_active(bind.rb) ||
        vlox_rb_get_phase(bind.rb) != VLOX_RB_REPLAY)
        return;
    const uint32_t sim = rb_sim_tick(), t = vlox_rb_get_target_tick(bind.rb);
    const uint32_t fr = psx_netplay_rb_confirmed_frontier(sim + 1);
    // Nothing to gain unless the frontier is past both the tick being run and the present target.
    if ((sim > t ? sim : t) >= fr) return;
    // The new target is the lowest of three bounds. With seal base 100, frontier 140 and no cap it
    // is 123; a frontier of 115 makes it 115, and a cap of 110 makes it 110.
    uint32_t end = vlox_rb_get_seal_base_tick(bind.rb) + kSealChunkSpan;
    if (fr < end) end = fr;
    if (episode.replay_catchup_cap && episode.replay_catchup_cap < end) end = episode.replay_catchup_cap;
    if (end <= t) return;
    const int local = bind.slots.local_seat ? *bind.slots.local_seat : 0;
    const int32_t count = bind.slots.seat_count ? *bind.slots.seat_count : 2;
    const int seat = count < 2 ? local : local == 0 ? 1 : 0;
    if (local >= 0) {
        // Inputs for the added ticks are refreshed before the target moves, the other seat's first
        // and then this machine's own.
        host_prefresh_seal_range(seat, t + 1, end);
        if (count >= 2) host_prefresh_seal_range(local, t + 1, end);
    }
    if (vlox_rb_can_extend_target(bind.rb, end)) {
        rb_log("psxtovrel: rb ownership extend sim=%u target %u→%u frontier=%u", sim, t, end, fr);
        psx_netplay_rb_tip_extend(end, seat);
    } else {
        // A refused extension changes nothing: the replay ends at its present target, and
        // ownership_on_post_match may then chain from there.
        rb_log("psxtovrel: rb ownership extend blocked sim=%u target=%u want=%u frontier=%u (chunk Verify will chain)",
               sim, t, end, fr);
    }
}
