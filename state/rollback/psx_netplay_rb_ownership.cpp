// Ownership after an episode's post digests match: go live, hold the tip, or
// chain another episode to catch up with a confirmed frontier far ahead; and,
// during a replay, the target grown step by step toward that frontier.
#include <cstdlib>

#include "netplay/transport/vlox_session.h"
#include "platform/env/psx_env.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_internal.h"
#include "state/rollback/psx_netplay_sched.h"
#include "state/vlox/vlox_rollback.h"

namespace {

constexpr uint32_t kSealChunkSpan = 23;

uint32_t min_ahead() {
    const int32_t delay = g_rbs.bind.slots.input_delay ? *g_rbs.bind.slots.input_delay : 0;
    return rb_decimal_setting(PsxEnv::PSX_RB_CHAIN_MIN_AHEAD, delay >= 8 ? uint32_t(delay - 1) : 6);
}

void drop_stashed_begin_of(uint32_t epoch) {
    if (g_rbs.stash.begin_valid && g_rbs.stash.begin_epoch == epoch) g_rbs.stash.begin_valid = 0;
}

void clear_chain_counters() {
    g_rbs.episode.replay_catchup_cap = g_rbs.ownership.chain_hops = g_rbs.ownership.chain_origin_tip = 0;
}

// The chain is held off after a chain ended (by tip and by time).
bool chain_suppressed(uint32_t tip) {
    PsxRbState &s = g_rbs;
    const uint64_t now = rb_now_ms();
    if (s.ownership.chain_suppress_until_tip && tip < s.ownership.chain_suppress_until_tip) {
        if (s.ownership.chain_suppress_until_ms && now >= s.ownership.chain_suppress_until_ms)
            s.ownership.chain_suppress_until_ms = 0;
        return true;
    }
    if (s.ownership.chain_suppress_until_tip) s.ownership.chain_suppress_until_tip = 0;
    if (s.ownership.chain_suppress_until_ms && now < s.ownership.chain_suppress_until_ms) return true;
    s.ownership.chain_suppress_until_ms = 0;
    return false;
}

void commit_at(uint32_t tip, uint32_t span_lo) {
    PsxRbState &s = g_rbs;
    s.episode.count++;
    s.agreed.valid = 1;
    s.agreed.through = tip;
    s.agreed.span_lo = span_lo;
    kyt_hc_prime_after(s.bind.slots.hash_confirm, tip);
    advertise_agreed_resolved(tip);
}

// Step 4.4: this episode commits as a hop of the chain.
void commit_hop(uint32_t tip) {
    PsxRbState &s = g_rbs;
    const uint32_t load = vlox_rb_get_load_tick(s.bind.rb), epoch = vlox_rb_get_epoch_id(s.bind.rb);
    commit_at(tip, load < tip ? load : tip);
    s.commits.last_epoch = epoch;
    drop_stashed_begin_of(epoch);
    if (VLoxSession *session = rb_session(); session && tip)
        for (int i = 0; i < 3; i++) rb_send_sync(session, RbSync::commit, epoch, 0, tip, 0, 0, 0);
    if (rb_pin_holds(tip)) {
        if (s.ring.auth_snap_through < tip) s.ring.auth_snap_through = tip;
        rb_log("psxtovrel: rb ownership chain keep verify pin tip=%u bytes=%zu", tip, s.pin.size);
    } else if (!pin_baseline_from_cpu(tip)) {
        rb_log("psxtovrel: rb ownership chain tip=%u — CPU pin FAILED (skip-snap disabled)", tip);
    }
    vlox_rb_session_reset(s.bind.rb);
    rb_clear_tip_hold_fields();
    s.episode.needs_advance = s.episode.snap_applied = s.episode.empty_span_verify_pending =
        s.episode.baseline_matched = 0;
    clear_episode_wire_state();
    s.aborts.bl_mismatch_streak = s.agreed.fork_streak = s.agreed.fork_streak_tick = 0;
    s.agreed.bl_fork_cap = s.agreed.peer_nack_floor = 0;
    s.ownership.skip_snap = rb_pin_holds(tip) ? 1 : 0;
    if (!s.ownership.chain_origin_tip) s.ownership.chain_origin_tip = tip;
    s.ownership.chain_hops++;
}

}  // namespace

void ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char *reason, bool arm) {
    PsxRbState &s = g_rbs;
    rb_log("psxtovrel: rb ownership Live tip=%u frontier=%u (%s) — no TipHold", tip, frontier, reason);
    if (s.heal.kf) {
        s.heal.kf = 0;
        s.fmv.core_match_streak = 0;
        const uint32_t fork =
            s.episode.last_begin_mismatch >= 0 ? uint32_t(s.episode.last_begin_mismatch) : s.heal.fork_tick;
        if (s.platform.nondet && s.platform.keep_tick && s.platform.keep_tick < tip)
            rb_post_fmv_platform_accept(tip, fork, "heal Live past platform keep");
        else
            rb_post_fmv_platform_nondet_enter(tip, fork, tip, "post-FMV heal KF Live");
    }
    if (s.bind.rb) drop_stashed_begin_of(vlox_rb_get_epoch_id(s.bind.rb));
    clear_chain_counters();
    if (vlox_rb_is_tip_holding(s.bind.rb)) {
        finalize_tip_hold();
    } else if (vlox_rb_is_active(s.bind.rb)) {
        enter_tip_hold(tip);
        finalize_tip_hold();
    } else {
        commit_at(tip, tip);
        psx_netplay_timesync_on_episode_boundary();
    }
    if (!arm) return;
    const uint32_t ticks = uint32_t(psx_env_int(PsxEnv::PSX_RB_CHAIN_SUPPRESS_TICKS));
    const uint32_t ms = uint32_t(psx_env_int(PsxEnv::PSX_RB_CHAIN_SUPPRESS_MS));
    s.ownership.chain_suppress_until_tip = ticks ? tip + ticks : 0;
    if (ms) {
        const uint64_t until = rb_now_ms() + ms;
        s.ownership.chain_suppress_until_ms = until ? until : 1;
    } else {
        s.ownership.chain_suppress_until_ms = 0;
    }
    rb_log("psxtovrel: rb ownership chain suppress until tip=%u +%ums (from tip=%u)",
           s.ownership.chain_suppress_until_tip, ms, tip);
}

void ownership_on_post_match(uint32_t tip) {
    PsxRbState &s = g_rbs;
    const uint32_t fr = psx_netplay_rb_confirmed_frontier(tip + 1);
    if (s.agreed.peer_ahead_light_episode) {
        s.agreed.peer_ahead_light_episode = 0;
        rb_log("psxtovrel: rb peer-ahead light tip=%u frontier=%u → Live (no ownership chain)", tip, fr);
        return ownership_exit_to_live(tip, fr, "peer-ahead light", true);
    }
    if (s.heal.kf) {
        rb_log("psxtovrel: rb post-FMV heal KF tip=%u frontier=%u → Live (no ownership chain)", tip, fr);
        return ownership_exit_to_live(tip, fr, "post-FMV heal KF", true);
    }
    const uint32_t a = min_ahead();
    if (fr <= tip) {
        rb_log("psxtovrel: rb ownership final tip=%u frontier=%u min_ahead=%u → tip-hold", tip, fr, a);
        clear_chain_counters();
        if (s.bind.rb) drop_stashed_begin_of(vlox_rb_get_epoch_id(s.bind.rb));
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
               a, s.ownership.chain_suppress_until_tip);
        return ownership_exit_to_live(tip, fr, "chain suppress", false);
    }
    const uint32_t origin = s.ownership.chain_origin_tip;
    const uint32_t span = origin && origin <= tip ? tip - origin : 0;
    if ((max_hops && s.ownership.chain_hops >= max_hops) || (origin && span >= max_ticks)) {
        rb_log(
            "psxtovrel: rb ownership chain BUDGET tip=%u frontier=%u hops=%u span=%u (max_hops=%u max_ticks=%u) → "
            "Live",
            tip, fr, s.ownership.chain_hops, span, max_hops, max_ticks);
        return ownership_exit_to_live(tip, fr, "chain budget", true);
    }
    commit_hop(tip);
    const int local = s.bind.slots.local_seat ? *s.bind.slots.local_seat : 0;
    if (local != 0) {
        rb_log("psxtovrel: rb ownership chain tip=%u frontier=%u — wait FOLLOW (slot %d; skip-snap pin=%d hop=%u)", tip,
               fr, local, s.ownership.skip_snap, s.ownership.chain_hops);
        apply_stashed_begin();
        return;
    }
    s.ownership.chain = 1;
    s.ownership.chain_frontier = fr;
    const uint32_t mismatch = fr < tip + 1 ? fr : tip + 1;
    rb_log(
        "psxtovrel: rb ownership chain tip=%u frontier=%u mismatch=%u (Replay owns catch-up — no TipHold; skip-snap "
        "pin=%d hop=%u)",
        tip, fr, mismatch, s.ownership.skip_snap, s.ownership.chain_hops);
    const int32_t count = s.bind.slots.seat_count ? *s.bind.slots.seat_count : 2;
    if (!psx_netplay_rb_begin_rewind(mismatch, !s.bind.slots.seat_count || count >= 2 ? 1 : local)) {
        rb_log("psxtovrel: rb ownership chain FAILED tip=%u frontier=%u — tip-hold", tip, fr);
        s.ownership.skip_snap = 0;
        clear_chain_counters();
        enter_tip_hold(tip);
    }
    s.ownership.chain = 0;
    s.ownership.chain_frontier = 0;
}

void psx_netplay_rb_ownership_step() {
    PsxRbState &s = g_rbs;
    if (!s.bind.bound || !rb_session() || !s.bind.rb || !vlox_rb_is_active(s.bind.rb) ||
        vlox_rb_get_phase(s.bind.rb) != VLOX_RB_REPLAY)
        return;
    const uint32_t sim = rb_sim_tick(), t = vlox_rb_get_target_tick(s.bind.rb);
    const uint32_t fr = psx_netplay_rb_confirmed_frontier(sim + 1);
    if ((sim > t ? sim : t) >= fr) return;
    uint32_t end = vlox_rb_get_seal_base_tick(s.bind.rb) + kSealChunkSpan;
    if (fr < end) end = fr;
    if (s.episode.replay_catchup_cap && s.episode.replay_catchup_cap < end) end = s.episode.replay_catchup_cap;
    if (end <= t) return;
    const int local = s.bind.slots.local_seat ? *s.bind.slots.local_seat : 0;
    const int32_t count = s.bind.slots.seat_count ? *s.bind.slots.seat_count : 2;
    const int seat = count < 2 ? local : local == 0 ? 1 : 0;
    if (local >= 0) {
        host_prefresh_seal_range(seat, t + 1, end);
        if (count >= 2) host_prefresh_seal_range(local, t + 1, end);
    }
    if (vlox_rb_can_extend_target(s.bind.rb, end)) {
        rb_log("psxtovrel: rb ownership extend sim=%u target %u→%u frontier=%u", sim, t, end, fr);
        psx_netplay_rb_tip_extend(end, seat);
    } else {
        rb_log("psxtovrel: rb ownership extend blocked sim=%u target=%u want=%u frontier=%u (chunk Verify will chain)",
               sim, t, end, fr);
    }
}
