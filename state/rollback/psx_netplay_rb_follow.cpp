// Following a peer's BEGIN: extending the episode already followed, taking a
// new one (after a tie-break when both machines began at once), stashing it
// while a local episode runs, or refusing it with a follow NACK that carries
// this machine's frontier.
#include <cstdio>

#include "netplay/transport/vlox_session.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/rollback/psx_netplay_sched.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"

namespace {

constexpr uint32_t kRefusalLogEvery = 32;

uint32_t runway() { return vlox_rb_get_tip_runway(rb_binding().rb); }

// The tip hold's end moves with a raised target.
void hold_longer(uint32_t d, bool restart_quiet) {
    RbTipHold &tip_hold = rb_tip_hold();
    if (tip_hold.until < d + runway()) tip_hold.until = d + runway();
    if (restart_quiet)
        tip_hold.quiet_t0_ms = rb_now_ms();
    else
        tip_hold.coalesce_n++;
    tip_hold.block_quiet = 0;
}

void prefresh_and_resign(int seat, uint32_t first, uint32_t last, uint32_t mismatch) {
    const RbBinding &bind = rb_binding();
    const int local = bind.slots.local_seat ? *bind.slots.local_seat : -1;
    if (seat >= 0 && first <= last) host_prefresh_seal_range(seat, first, last);
    if (local >= 0 && local != seat && first <= last) host_prefresh_seal_range(local, first, last);
    if (seat >= 0 && mismatch) host_prefresh_seal_range(seat, mismatch, mismatch);
}

void resign(int seat, uint32_t first, uint32_t last, uint32_t mismatch) {
    const RbBinding &bind = rb_binding();
    if (seat < 0) return;
    if (first <= last) vlox_rb_resign_slot_range(bind.rb, seat, first, last);
    if (mismatch) vlox_rb_resign_slot_range(bind.rb, seat, mismatch, mismatch);
}

// A: a larger target, or a re-replay, of the episode already followed.
void extend_followed(uint32_t e, uint32_t mp, uint32_t d, int seat, uint8_t flags) {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    RbPending &pending = rb_pending();
    RbTipHold &tip_hold = rb_tip_hold();
    RbTipExtend &tip_extend = rb_tip_extend();
    const uint32_t t = vlox_rb_get_target_tick(bind.rb), phase = vlox_rb_get_phase(bind.rb);
    if (rb_fmv_lockstep_covers(mp)) {
        if (phase == VLOX_RB_COMMIT) {
            rb_log("psxtovrel: rb tip-extend FOLLOW REFUSED epoch=%u %u→%u — FMV lockstep (tip-hold commit)", e, t, d);
            finalize_tip_hold();
        } else {
            rb_log("psxtovrel: rb tip-extend FOLLOW REFUSED epoch=%u %u→%u — FMV lockstep (keep target)", e, t, d);
        }
        return;
    }
    const bool rereplay = (flags & kRbBeginRereplay) || (phase == VLOX_RB_COMMIT && t < rb_sim_tick());
    const bool raising = t < d;
    if (raising) {
        if (!vlox_rb_can_extend_target(bind.rb, d)) {
            if (phase == VLOX_RB_COMMIT) {
                rb_log("psxtovrel: rb tip-extend FOLLOW SPAN CAP epoch=%u %u→%u — tip-hold commit", e, t, d);
                if (!flush_tip_hold_deferred_rereplay()) finalize_tip_hold();
            }
            return;
        }
        rb_clear_post_exchange();
        prefresh_and_resign(seat, t + 1, d, mp);
        if (!vlox_rb_extend_target(bind.rb, d)) return;
        resign(seat, t + 1, d, mp);
    } else {
        rb_clear_post_exchange();
        if (seat >= 0) host_prefresh_seal_range(seat, mp, mp);
        resign(seat, 1, 0, mp);
    }
    export_local_seals();
    rb_log("psxtovrel: rb tip-extend FOLLOW epoch=%u %u→%u slot=%d rereplay=%d", e, t, d, seat, rereplay ? 1 : 0);
    const uint32_t from = mp ? mp : t + 1;
    if (!rereplay) {
        if (phase == VLOX_RB_VERIFY) {
            tip_extend.from_tick = t;
            pending.load_valid = pending.load_tick = 0;
            tip_extend.rereplay = 0;
            pending.resume_valid = 0;
            pending.resume_pc = 0;
            episode.snap_applied = 1;
            vlox_rb_set_phase(bind.rb, VLOX_RB_REPLAY);
            vlox_session_set_sim_tick(rb_session(), t + 1);
            if (rb_arm_rows_ready(t + 1))
                arm_replay_tick(t + 1);
            else
                episode.needs_advance = 0;
            rb_log("psxtovrel: rb tip-extend FOLLOW Verify→Replay epoch=%u %u→%u first=%u (no snap)", e, t, d, t + 1);
        } else if (phase == VLOX_RB_COMMIT) {
            hold_longer(d, false);
        }
        return;
    }
    if (phase == VLOX_RB_COMMIT && raising) {
        if (!tip_hold.rereplay_pending) {
            tip_hold.rereplay_pending = 1;
            tip_hold.rereplay_from = tip_extend.from_tick = t;
        } else if (tip_hold.rereplay_from) {
            tip_extend.from_tick = tip_hold.rereplay_from;
        }
        if (mp && (!tip_hold.rereplay_mismatch || mp < tip_hold.rereplay_mismatch)) {
            tip_hold.rereplay_mismatch = mp;
            tip_hold.rereplay_seat = seat;
        }
        rb_log("psxtovrel: rb tip-extend FOLLOW rereplay DEFER epoch=%u from=%u tip=%u slot=%d", e,
               tip_extend.from_tick, d, seat);
        return hold_longer(d, false);
    }
    if (phase == VLOX_RB_COMMIT) {
        tip_hold.rereplay_pending = 0;
        tip_hold.rereplay_from = tip_hold.rereplay_mismatch = 0;
        tip_hold.rereplay_seat = -1;
        tip_extend.from_tick = from - 1;
        schedule_episode_rereplay(from);
        rb_log("psxtovrel: rb tip-extend FOLLOW flush-rereplay epoch=%u prefer_plus=%u tip=%u slot=%d", e, from, d,
               seat);
        return hold_longer(d, false);
    }
    if (phase == VLOX_RB_SEAL || phase == VLOX_RB_BASELINE) {
        schedule_episode_rereplay(t + 1);
        return hold_longer(d, true);
    }
    if (!raising && tip_extend.rereplay && phase == VLOX_RB_REPLAY) {
        rb_log("psxtovrel: rb tip-extend FOLLOW rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already repairing)", e,
               from, d);
    } else {
        tip_extend.from_tick = from - 1;
        schedule_episode_rereplay(from);
        rb_log("psxtovrel: rb tip-extend FOLLOW rereplay epoch=%u %u→%u prefer_plus=%u (phase=%d)", e, t, d, from,
               int(phase));
    }
    hold_longer(d, true);
}

bool peer_aborted(uint32_t e) {
    for (uint32_t a : rb_aborts().aborted_by_peer)
        if (a && a == e) return true;
    return false;
}

bool early_phase() {
    const uint32_t phase = vlox_rb_get_phase(rb_binding().rb);
    return phase == VLOX_RB_SEAL || phase == VLOX_RB_BASELINE;
}

void yield_episode(const char *reason) {
    RbAborts &aborts = rb_aborts();
    aborts.wire_class = 0;
    aborts.wire_realign_tick = 0;
    abort_episode(reason);
    aborts.rewind_cooldown_until = 0;
    aborts.promote_sweep = 0;
    rb_log("psxtovrel: rb rewind cooldown cleared (%s)", "tie-break yield");
}

// With more than two players two peers can begin at once, and each other
// machine follows whichever BEGIN reached it first. The lower beginning seat
// wins there too: a followed episode still sealing or exchanging baselines
// gives way to a BEGIN from a lower seat, so that every machine ends in the
// same episode. Its beginner gives it up on the same BEGIN, so no ABORT goes
// out from here. True when the followed episode was left.
bool followed_gives_way(uint32_t e) {
    RbAborts &aborts = rb_aborts();
    const uint32_t followed = vlox_rb_get_epoch_id(rb_binding().rb);
    if ((e & 7) >= (followed & 7) || !early_phase()) return false;
    rb_log("psxtovrel: rb tie-break YIELD followed epoch=%u to peer epoch=%u (slot %u beats %u)", followed, e, e & 7,
           followed & 7);
    aborts.from_peer = 1;
    yield_episode("tie-break yield (followed a later seat)");
    aborts.from_peer = 0;
    return true;
}

// B.2: both machines began. True lets the peer's BEGIN go on.
bool tie_break(uint32_t e) {
    RbLogLimits &logs = rb_logs();
    const uint32_t ours = vlox_rb_get_epoch_id(rb_binding().rb);
    const uint32_t mine = ours & 7, theirs = e & 7;
    if (theirs < mine && early_phase()) {
        rb_log("psxtovrel: rb tie-break YIELD our epoch=%u to peer epoch=%u (slot %u beats %u%s)", ours, e, theirs,
               mine, rb_episode().snap_applied ? "; post-snap" : "");
        yield_episode("tie-break yield (dual initiation)");
        return true;
    }
    if (mine < theirs) {
        if (logs.tie_win_ours == ours && logs.tie_win_theirs == e) {
            logs.tie_win_repeats++;
            return false;
        }
        if (logs.tie_win_repeats) rb_log("psxtovrel: rb tie-break WIN (suppressed %u repeats)", logs.tie_win_repeats);
        logs.tie_win_ours = ours;
        logs.tie_win_theirs = e;
        logs.tie_win_repeats = 0;
        rb_log("psxtovrel: rb tie-break WIN our epoch=%u over peer epoch=%u (slot %u beats %u) — drop", ours, e, mine,
               theirs);
        return false;
    }
    return true;
}

void stash_begin(uint32_t e, uint32_t mp, uint32_t l, uint32_t d, int seat, uint8_t flags) {
    RbStash &stash = rb_stash();
    if (int64_t(e) == rb_commits().last_epoch) return;
    stash.begin_valid = 1;
    stash.begin_epoch = e;
    stash.begin_mismatch = mp;
    stash.begin_load = l;
    stash.begin_target = d;
    stash.begin_slot = uint8_t(seat < 0 ? 0 : seat);
    stash.begin_flags = flags;
    if (!stash.begin_logged) {
        stash.begin_logged = 1;
        rb_log("psxtovrel: rb BEGIN stashed epoch=%u load=%u target=%u (local episode still active — apply when idle)",
               e, l, d);
    }
}

// B.5: the movie gates; false refuses (logged).
bool movie_gates(uint32_t e, uint32_t mp, uint32_t l, bool media, bool heal) {
    const RbFmv &fmv = rb_fmv();
    const bool kf = rb_fmv_media_kf();
    if (rb_fmv_lockstep_covers(mp)) {
        if ((!media && !(heal && kf)) || (media && !kf)) {
            rb_log("psxtovrel: rb follow REFUSED epoch=%u load=%u — FMV lockstep%s", e, l,
                   fmv.unmatched_desync ? " [DESYNC hold]" : "");
            return false;
        }
        return true;
    }
    if (!media && heal && !kf) {
        rb_log(
            "psxtovrel: rb follow REFUSED epoch=%u load=%u mismatch=%u — FMV media-range (lo=%u hi=%u "
            "settle_until=%u)",
            e, l, mp, fmv.media_lo, fmv.media_hi, fmv.settle_until);
        return false;
    }
    if (media && !kf) {
        rb_log("psxtovrel: rb follow REFUSED epoch=%u — MEDIA-KF disabled but peer requested media episode", e);
        return false;
    }
    return true;
}

// B.7: a load beyond what this machine knows to be confirmed.
bool past_frontier(uint32_t e, uint32_t mp, uint32_t l, bool media, uint32_t *frontier) {
    const RbBinding &bind = rb_binding();
    const RbAgreement &agreed = rb_agreed();
    KytHashConfirm *hc = bind.slots.hash_confirm;
    if (hc) kyt_hc_heal_stale_gap(hc);
    heal_agreed_watermark_if_aged_out();
    advance_agreed_watermark_from_hc();
    uint32_t f = 0;
    bool have = false;
    if (agreed.valid) {
        f = agreed.through, have = true;
    } else if (hc) {
        const uint32_t top = kyt_hc_resolved_through(hc);
        if (top && kyt_hc_confirm_through(hc, top)) f = top, have = true;
    }
    if (!have || (bind.snaps && kyt_snap_ring_count(bind.snaps) && f < kyt_snap_ring_oldest_tick(bind.snaps)))
        return false;
    const uint32_t r = vlox_rb_resolved_through(bind.rb);
    if (f < r) f = r;
    *frontier = f;
    if (l <= f) return false;
    if ((rb_fmv_media_kf() && media) || rb_fmv_tick_unsafe_for_episode(l) || rb_fmv_tick_unsafe_for_episode(mp)) {
        rb_log("psxtovrel: rb follow MEDIA-KF allow load=%u past frontier=%u (keyframe reconciles)", l, f);
        return false;
    }
    (void)e;
    return true;
}

void take_stashed_seal_rows(uint32_t e) {
    for (RbSealStash &st : rb_stash().seal_rows) {
        if (!st.used) continue;
        st.used = 0;
        if (st.epoch != e) continue;
        vlox_rb_apply_peer_seal_rows(rb_binding().rb, st.epoch, st.seal_base, st.target, st.seat, st.start, st.rows,
                                     st.count);
        rb_log("psxtovrel: rb seal_rows unstash epoch=%u slot=%u row_begin=%u n=%u", st.epoch, st.seat, st.start,
               st.count);
    }
}

void follow(uint32_t e, uint32_t mp, uint32_t l, uint32_t d, int seat, uint8_t flags) {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    RbPending &pending = rb_pending();
    RbHandshake &handshake = rb_handshake();
    RbKeyframe &keyframe = rb_keyframe();
    RbStash &stash = rb_stash();
    RbHeal &heal = rb_heal();
    const bool media = flags & kRbBeginMediaKf, kf = rb_fmv_media_kf();
    VLoxRbEpisode ep{};
    ep.epoch_id = e;
    ep.mismatch_tick = mp;
    ep.load_tick = l;
    ep.target_tick = d;
    ep.corrected_seat = seat;
    ep.origin = 0;
    ep.from_peer = 1;
    ep.corr_flags = flags & kRbBeginLightTip;
    if (episode.epoch < (e >> 3)) episode.epoch = e >> 3;
    vlox_rb_begin_episode(bind.rb, &ep);
    psx_netplay_timesync_on_episode_boundary();
    clear_episode_wire_state();
    heal.kf = 0;
    // Only the BEGIN's media flag marks a keyframe episode here: the host
    // probes only for an episode it marked itself, and this side's own heal
    // test (its movie window) can differ from the beginner's, which left the
    // follower waiting for a keyframe that never came.
    if (kf && media) {
        keyframe.episode = 1;
        keyframe.ready = keyframe.host_armed = keyframe.sending = 0;
    }
    if (kf && media && l <= d && d <= l + 4 && l < mp && rb_post_fmv_heal_eligible()) {
        heal.kf = 1;
        heal.fork_tick = mp;
    }
    episode.replay_catchup_cap = d;
    episode.snap_applied = pending.resume_valid = 0;
    pending.resume_pc = 0;
    episode.empty_span_verify_pending = episode.needs_advance = handshake.seal_export_logged = rb_nack().pending = 0;
    rb_drop_stashed_begin_of(e);
    stash.begin_logged = 0;
    vlox_rb_seal_inputs(bind.rb, l, d);
    handshake.seal_wait_ms = rb_now_ms();
    export_local_seals();
    rb_log("psxtovrel: rb follow epoch=%u mismatch=%u load=%u target=%u media_kf=%d (snaps=%u local_slot=%d)", e, mp, l,
           vlox_rb_get_target_tick(bind.rb), keyframe.episode, kyt_snap_ring_count(bind.snaps),
           bind.slots.local_seat ? *bind.slots.local_seat : -1);
    take_stashed_seal_rows(e);
    if (vlox_rb_get_phase(bind.rb) != VLOX_RB_SEAL) return;
    if (vlox_rb_all_peer_seal_rows_complete(bind.rb))
        enter_awaiting_baseline();
    else if (rb_baseline_stashed())
        apply_stashed_baseline();
}

}  // namespace

uint32_t follow_nack_frontier() {
    const RbBinding &bind = rb_binding();
    const RbAgreement &agreed = rb_agreed();
    const bool ring = bind.snaps && kyt_snap_ring_count(bind.snaps);
    const uint32_t oldest = ring ? kyt_snap_ring_oldest_tick(bind.snaps) : 0;
    const KytHashConfirm *hc = bind.slots.hash_confirm;
    const uint32_t top = hc ? kyt_hc_resolved_through(hc) : 0;
    if (agreed.valid && (!ring || agreed.through >= oldest)) return agreed.through;
    if (hc && (!ring || top >= oldest) && kyt_hc_confirm_through(hc, top)) return top;
    return 0;
}

void send_follow_nack(uint32_t e, uint32_t mp, uint32_t l, uint32_t frontier, int seat, bool log) {
    if (VLoxSession *session = rb_session())
        rb_send_sync(session, RbSync::nack, e, mp, l, int32_t(frontier), uint8_t(seat < 0 ? 0 : seat), 0);
    if (log) rb_log("psxtovrel: rb follow NACK epoch=%u load=%u frontier=%u", e, l, frontier);
}

bool follow_refuse_nack(uint32_t e, uint32_t mp, uint32_t l, uint32_t d, int seat, const char *text) {
    RbFollowNack &nack = rb_nack();
    RbLogLimits &logs = rb_logs();
    const bool repeat = logs.refuse_log_valid && logs.refuse_log_epoch == e && logs.refuse_log_load == l;
    if (repeat) {
        if (++logs.refuse_log_repeats % kRefusalLogEvery == 0)
            rb_log("psxtovrel: rb follow REFUSED (+%u similar epoch=%u load=%u)%s%s", logs.refuse_log_repeats, e, l,
                   text && *text ? " — " : "", text ? text : "");
    } else {
        if (logs.refuse_log_valid && logs.refuse_log_repeats)
            rb_log("psxtovrel: rb follow REFUSED (+%u similar epoch=%u load=%u)", logs.refuse_log_repeats,
                   logs.refuse_log_epoch, logs.refuse_log_load);
        logs.refuse_log_valid = 1;
        logs.refuse_log_epoch = e;
        logs.refuse_log_load = l;
        logs.refuse_log_repeats = 0;
        if (text && *text) rb_log("psxtovrel: rb follow REFUSED epoch=%u load=%u — %s", e, l, text);
    }
    if (!(nack.pending && nack.epoch == e && nack.load == l)) {
        nack.pending = 1;
        nack.epoch = e;
        nack.mismatch = mp;
        nack.load = l;
        nack.target = d;
        nack.slot = uint8_t(seat < 0 ? 0 : seat);
        // Its resends say the same: a frontier that moved on meanwhile (the
        // live run confirmed the load tick) made a refusal for a missing
        // snapshot read as a peer past the load, which then barred that load
        // and every one below it, the only ones confirmed.
        nack.frontier = follow_nack_frontier();
        send_follow_nack(e, mp, l, nack.frontier, seat, !repeat);
        nack.sends = 1;
    }
    return true;
}

void begin_follower(uint32_t e, uint32_t mp, uint32_t l, uint32_t d, int seat, uint8_t flags) {
    const RbBinding &bind = rb_binding();
    const RbAgreement &agreed = rb_agreed();
    if (!bind.rb) return;
    if (!rb_peer_tick_plausible(l, 1, "BEGIN load") || !rb_peer_tick_plausible(d, 2, "BEGIN target")) return;
    const bool active = vlox_rb_is_active(bind.rb);
    const uint32_t ours = vlox_rb_get_epoch_id(bind.rb);
    if (active && ours == e && vlox_rb_get_load_tick(bind.rb) == l) {
        const uint32_t t = vlox_rb_get_target_tick(bind.rb);
        if (t < d || ((flags & kRbBeginRereplay) && d >= t)) extend_followed(e, mp, d, seat, flags);
        return;
    }
    // A BEGIN of an episode this machine committed (a late copy, or its
    // beginner's extension sent before the commit reached it) is refused
    // before it can touch the episode open here: the tie-break yielded that
    // one to it, and then refused it as a zombie, so the fresh episode and
    // its correction were both lost.
    if (int64_t(e) == rb_commits().last_epoch && !(active && ours == e)) {
        follow_refuse_nack(e, mp, l, d, seat, "already committed (zombie epoch)");
        return;
    }
    // Nor is a copy of a BEGIN that the link held back past its episode's
    // ABORT: stashed or followed, its beginner answered nothing, and the
    // follower waited in the baseline phase until that phase's time-out.
    if (!(active && ours == e) && peer_aborted(e)) {
        if (rb_once(RbOnce::begin_of_aborted, e))
            rb_log("psxtovrel: rb BEGIN of aborted epoch=%u dropped (a late copy)", e);
        return;
    }
    if (vlox_rb_is_tip_holding(bind.rb) && ours != e) {
        rb_log("psxtovrel: rb tip-hold yield FOLLOW new epoch=%u (was epoch=%u) — tip-hold commit", e, ours);
        finalize_tip_hold();
    }
    if (vlox_rb_is_active(bind.rb) && vlox_rb_get_epoch_id(bind.rb) != e) {
        if (!vlox_rb_is_from_peer_notify(bind.rb) && !tie_break(e)) return;
        if (vlox_rb_is_active(bind.rb) && vlox_rb_is_from_peer_notify(bind.rb)) followed_gives_way(e);
    }
    char text[96];
    if (!vlox_rb_is_active(bind.rb)) {
        // A keyframe episode brings the host's machine of the load tick: an
        // agreed mark past it (on digests that a fork can fool) refuses
        // nothing, else the host's fork heal was refused for good. Nor does
        // a correction past the agreed tick: its beginner had no snapshot
        // nearer, and the agreed ticks it runs again come out as they were
        // (refused, it had nothing to load for a second try, and the
        // correction was lost).
        const bool keyframe = (flags & kRbBeginMediaKf) && rb_fmv_media_kf();
        if (agreed.valid && l < agreed.through && mp <= agreed.through && !keyframe) {
            std::snprintf(text, sizeof text, "behind agreed tip=%u (zombie load)", agreed.through);
            follow_refuse_nack(e, mp, l, d, seat, text);
            return;
        }
    } else {
        if (vlox_rb_get_epoch_id(bind.rb) != e) stash_begin(e, mp, l, d, seat, flags);
        return;
    }
    const bool media = flags & kRbBeginMediaKf, heal = rb_want_heal_kf(mp, l), kf = rb_fmv_media_kf();
    if (!movie_gates(e, mp, l, media, heal)) {
        follow_refuse_nack(e, mp, l, d, seat, "");
        return;
    }
    const bool pinned = rb_ownership().skip_snap && agreed.valid && agreed.through == l;
    if (!kyt_snap_ring_has(bind.snaps, l)) {
        if (pinned || (kf && media)) {
            rb_log("psxtovrel: rb follow skip-snap load=%u (ownership chain tip)", l);
        } else {
            rb_log("psxtovrel: rb follow REFUSED epoch=%u load=%u — snap missing (ring count=%u newest=%u)", e, l,
                   kyt_snap_ring_count(bind.snaps), kyt_snap_ring_newest_tick(bind.snaps));
            follow_refuse_nack(e, mp, l, d, seat, "");
            return;
        }
    }
    uint32_t frontier = 0;
    if (past_frontier(e, mp, l, media, &frontier)) {
        rb_log("psxtovrel: rb follow REFUSED epoch=%u load=%u — past frontier=%u (unconfirmed tip)", e, l, frontier);
        follow_refuse_nack(e, mp, l, d, seat, "");
        return;
    }
    follow(e, mp, l, d, seat, flags);
}

void rb_drop_stashed_begin_of(uint32_t epoch) {
    RbStash &stash = rb_stash();
    if (stash.begin_valid && stash.begin_epoch == epoch) stash.begin_valid = 0;
}

bool apply_stashed_begin() {
    const RbBinding &bind = rb_binding();
    RbStash &stash = rb_stash();
    if (!stash.begin_valid || !bind.rb || vlox_rb_is_active(bind.rb)) return false;
    stash.begin_valid = 0;
    if (int64_t(stash.begin_epoch) == rb_commits().last_epoch) return false;
    rb_log("psxtovrel: rb BEGIN unstash epoch=%u load=%u target=%u", stash.begin_epoch, stash.begin_load,
           stash.begin_target);
    begin_follower(stash.begin_epoch, stash.begin_mismatch, stash.begin_load, stash.begin_target, stash.begin_slot,
                   stash.begin_flags);
    return true;
}
