// Beginning a rollback episode on this machine: whether one may begin now,
// the load tick every machine will load, the target the replay runs to, the
// sealed rows of the span and the BEGIN to the peers.
#include <cstdio>

#include "netplay/transport/vlox_session.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_realign.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/rollback/psx_netplay_sched.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"

namespace {

constexpr uint32_t kMaxSpan = 24;
constexpr uint32_t kPeerAheadDepth = 4;
constexpr uint32_t kHealLoopRepeats = 3;
constexpr uint32_t kHealLoopCooldown = 600;

bool episode_unsafe(uint32_t t) { return rb_fmv_tick_unsafe_for_episode(t); }

// The refusal for want of a snapshot; repeats for one mismatch are counted
// and reported with the next different one.
void refuse_no_snapshot(uint32_t m, int seat) {
    const RbBinding &bind = rb_binding();
    const RbAgreement &agreed = rb_agreed();
    RbLogLimits &logs = rb_logs();
    if (logs.last_begin_refused_valid && logs.last_begin_refused == m) {
        logs.begin_refused_suppressed++;
        return;
    }
    if (logs.begin_refused_suppressed)
        rb_log("psxtovrel: rb begin REFUSED (+%u similar for mismatch=%u)", logs.begin_refused_suppressed,
               logs.last_begin_refused);
    logs.begin_refused_suppressed = 0;
    const uint32_t hc = bind.slots.hash_confirm ? kyt_hc_resolved_through(bind.slots.hash_confirm) : 0;
    rb_log(
        "psxtovrel: rb begin REFUSED mismatch=%u slot=%d — no confirmed snap (ring count=%u oldest=%u newest=%u "
        "hc=%u agreed=%u)",
        m, seat, kyt_snap_ring_count(bind.snaps), kyt_snap_ring_oldest_tick(bind.snaps),
        kyt_snap_ring_newest_tick(bind.snaps), hc, agreed.valid ? agreed.through : 0);
    logs.last_begin_refused = m;
    logs.last_begin_refused_valid = 1;
}

// Steps 1 and 2: an accepted fork and an episode already running. True lets
// the begin go on; *result holds the answer otherwise.
bool gate_existing(uint32_t m, int seat, int *result) {
    const RbBinding &bind = rb_binding();
    RbTipHold &tip_hold = rb_tip_hold();
    const RbPlatform &platform = rb_platform();
    *result = 0;
    if (platform.accepted_fork && platform.accepted_fork == m) {
        if (rb_once(RbOnce::begin_fork_accepted, m))
            rb_log("psxtovrel: rb begin REFUSED mismatch=%u — §115 platform fork already accepted", m);
        rb_heal().request = 0;
        return false;
    }
    if (!vlox_rb_is_active(bind.rb)) return true;
    if (psx_netplay_rb_tip_extend(m, seat)) {
        *result = 1;
        return false;
    }
    if (!vlox_rb_is_tip_holding(bind.rb)) return false;
    const int corr = vlox_rb_get_corrected_slot(bind.rb);
    if (seat < 0 || corr < 0 || seat == corr) {
        tip_hold.block_quiet = 1;
        tip_hold.quiet_t0_ms = 0;
        return false;
    }
    rb_log("psxtovrel: rb tip-hold yield different seat corr=%d edge_slot=%d mismatch=%u — tip-hold commit", corr, seat,
           m);
    finalize_tip_hold();
    rb_log("psxtovrel: rb tip-hold yielded — begin fresh episode mismatch=%u slot=%d", m, seat);
    return true;
}

// Steps 4 to 6: movies and the cooldown.
bool gate_movies_and_cooldown(uint32_t m, uint32_t live) {
    const RbAborts &aborts = rb_aborts();
    const RbOwnership &ownership = rb_ownership();
    const RbFmv &fmv = rb_fmv();
    const RbHeal &heal = rb_heal();
    const RbPlatform &platform = rb_platform();
    // A movie's lockstep holds from its first tick on: a tick before it ran
    // on invented inputs, and its correction, found once the movie began,
    // is repaired now. Held back until the lockstep after the movie ended,
    // that tick's digest went out as it ran and the machines parted until
    // the host's heal.
    if (rb_in_fmv_lockstep_window() && rb_fmv_lockstep_covers(m) && !ownership.chain &&
        !(rb_fmv_media_kf() && (rb_keyframe().episode || heal.request || heal.kf || platform.nondet))) {
        if (rb_once(RbOnce::begin_per_sim, live))
            rb_log("psxtovrel: rb begin REFUSED mismatch=%u — FMV lockstep (no tip episode; admit waits for wire)%s", m,
                   fmv.unmatched_desync ? " [DESYNC hold]" : "");
        return false;
    }
    if (episode_unsafe(m) && !rb_fmv_media_kf()) {
        if (rb_once(RbOnce::begin_per_sim, live))
            rb_log(
                "psxtovrel: rb begin REFUSED mismatch=%u — FMV media-range (lo=%u hi=%u settle_until=%u; no episode "
                "into media)",
                m, fmv.media_lo, fmv.media_hi, fmv.settle_until);
        return false;
    }
    if (live < aborts.rewind_cooldown_until && !ownership.chain && !heal.request && !platform.nondet) {
        if (rb_once(RbOnce::begin_per_sim, live))
            rb_log("psxtovrel: rb begin COOLDOWN mismatch=%u sim=%u until=%u streak=%u", m, live,
                   aborts.rewind_cooldown_until, aborts.bl_mismatch_streak);
        return false;
    }
    return true;
}

// A fork heal whose fork lies before every snapshot the ring holds replays
// from the newest one: the keyframe makes the machines equal there, and the
// ticks before it are past repair by a replay anyway. So does one whose fork
// lies further back than the peers' wire inputs the ring still holds: the
// ticks after the load run again on those inputs, and the first of them were
// overwritten by newer ones (a fork found late, the peer a ring's length
// ahead). Played on invented inputs instead, both machines part again at
// once, and the hole in the inputs can stall the admission for good.
void raise_fork_heal_mismatch(uint32_t *m) {
    const RbBinding &bind = rb_binding();
    const RbHeal &heal = rb_heal();
    if (!heal.fork_kf || !heal.request || !bind.snaps || !kyt_snap_ring_count(bind.snaps)) return;
    const uint32_t n = kyt_snap_ring_newest_tick(bind.snaps) + 1;
    if (*m <= kyt_snap_ring_oldest_tick(bind.snaps)) {
        rb_log("psxtovrel: rb fork heal mismatch %u→%u (the fork lies before every snapshot)", *m, n);
        *m = n;
        return;
    }
    const uint32_t gone = *m ? rb_wire_overwritten_through(*m - 1) : 0;
    if (!gone || n <= *m) return;
    rb_log("psxtovrel: rb fork heal mismatch %u→%u (the peer's inputs through %u are overwritten)", *m, n, gone);
    *m = n;
}

// Step 7: the choice under the fork cap and the NACK floor.
bool choose_load(uint32_t m, uint32_t *l) {
    const RbAgreement &agreed = rb_agreed();
    const RbHeal &heal = rb_heal();
    // A fork heal sends the host's snapshot of the load tick: neither an old
    // fork cap nor the peer's NACK floor can make that tick unsafe.
    if (heal.fork_kf && heal.request) return choose_load_tick_inner(m, l);
    const uint32_t cap = agreed.bl_fork_cap;
    if (!choose_load_tick_inner(cap && cap < m ? cap : m, l)) return false;
    if (cap) {
        if (*l >= cap) {
            if (rb_once(RbOnce::choose_refuse_cap, cap))
                rb_log(
                    "psxtovrel: rb choose_load refuse load=%u ≥ fork cap %u (no provably-safe snap below the "
                    "mismatched baseline)",
                    *l, cap);
            return false;
        }
        if (rb_once(RbOnce::choose_bisect, *l))
            rb_log("psxtovrel: rb choose_load bisect load=%u (< fork cap %u)", *l, cap);
    }
    if (agreed.peer_nack_floor && *l <= agreed.peer_nack_floor) {
        if (rb_once(RbOnce::choose_refuse_floor, *l)) {
            if (cap)
                rb_log(
                    "psxtovrel: rb choose_load refuse load=%u ≤ peer NACK floor %u (fork cap %u — no "
                    "mutually-loadable snap)",
                    *l, agreed.peer_nack_floor, cap);
            else
                rb_log("psxtovrel: rb choose_load refuse load=%u ≤ peer NACK floor %u", *l, agreed.peer_nack_floor);
        }
        return false;
    }
    return true;
}

// Steps 8 to 10: raises of the load tick.
void raise_load(uint32_t m, uint32_t *l) {
    const RbBinding &bind = rb_binding();
    const RbAgreement &agreed = rb_agreed();
    const RbOwnership &ownership = rb_ownership();
    const uint32_t p = agreed.peer_resolved_through, floor = agreed.peer_nack_floor;
    if (!ownership.chain && *l < p && m != 0 && p < m && bind.snaps) {
        const uint32_t top = m - 1 < p ? m - 1 : p;
        for (uint32_t w = top; w > *l; w--) {
            if (!kyt_snap_ring_has(bind.snaps, w) || (floor && w <= floor)) continue;
            rb_log("psxtovrel: rb begin raise load %u→%u (peer_resolved=%u — avoid zombie load)", *l, w, p);
            *l = w;
            break;
        }
    }
    const uint32_t f = agreed.peer_ahead_force_load;
    if (f && f < m && (!floor || f > floor) &&
        (kyt_snap_ring_has(bind.snaps, f) || (agreed.valid && agreed.through == f)) && *l != f) {
        rb_log("psxtovrel: rb begin peer-ahead force load %u→%u", *l, f);
        *l = f;
    }
    if (ownership.chain && m != 0 && (ownership.skip_snap || kyt_snap_ring_has(bind.snaps, m - 1)) && *l != m - 1) {
        rb_log("psxtovrel: rb ownership force load %u→%u (chain tip; skip-snap=%d)", *l, m - 1, ownership.skip_snap);
        *l = m - 1;
    }
}

// Steps 11 and 12: the holdoff after a tip hold and the wait for the peers'
// resolved tick.
bool gate_agreement(uint32_t m, uint32_t l, uint32_t live) {
    const RbBinding &bind = rb_binding();
    const uint32_t r = vlox_rb_resolved_through(bind.rb);
    if (rb_tip_hold_holdoff() && r && r < l) {
        if (rb_once(RbOnce::begin_per_sim, live))
            rb_log("psxtovrel: rb begin DEFER mismatch=%u load=%u frontier=%u — tip-hold agreed holdoff", m, l, r);
        return false;
    }
    if (peer_resolved_gate_blocks(l)) {
        KytHashConfirm *hc = bind.slots.hash_confirm;
        const uint32_t top = hc ? kyt_hc_resolved_through(hc) : 0;
        const uint32_t h = top && kyt_hc_confirm_through(hc, top) ? top : 0;
        if (h < l) {
            if (rb_once(RbOnce::begin_per_sim, live))
                rb_log("psxtovrel: rb begin DEFER mismatch=%u load=%u frontier=%u hc_floor=%u — peer RESOLVED", m, l,
                       rb_agreed().peer_resolved_through, h);
            return false;
        }
    }
    return true;
}

void clear_ownership_chain() {
    RbOwnership &ownership = rb_ownership();
    ownership.chain = 0;
    ownership.chain_frontier = rb_episode().replay_catchup_cap = ownership.chain_hops = ownership.chain_origin_tip = 0;
}

// Step 15.5: the post-movie heal; false refuses the begin (a heal loop storm).
bool post_fmv_heal(uint32_t m, uint32_t l, uint32_t live, uint32_t *t) {
    RbAborts &aborts = rb_aborts();
    RbHeal &heal = rb_heal();
    if (!heal.request || !rb_post_fmv_heal_eligible()) return true;
    if (heal.loop_fork && uint32_t(heal.loop_fork) == m) {
        if (++heal.loop_count > kHealLoopRepeats) {
            const uint32_t k = rb_session() ? live : m;
            rb_log(
                "psxtovrel: rb DESYNC — post-FMV heal loop storm fork=%u (%u×) — tip+1 platform nondet; §114 "
                "keep-live KF stream, cooldown %u ticks",
                m, heal.loop_count, kHealLoopCooldown);
            heal.request = heal.kf = 0;
            rb_post_fmv_platform_nondet_enter(l, m, k, "heal loop storm");
            if (aborts.rewind_cooldown_until < k + kHealLoopCooldown)
                aborts.rewind_cooldown_until = k + kHealLoopCooldown;
            aborts.promote_sweep = 1;
            rb_log("psxtovrel: rb rewind cooldown until sim=%u (%s)", aborts.rewind_cooldown_until,
                   "DESYNC post-FMV heal loop storm");
            return false;
        }
    } else {
        heal.loop_fork = int(m);
        heal.loop_count = 1;
    }
    // The host's fork recovery replays its span after the keyframe: an
    // apply-only heal (an empty span) waited for a resume that never came
    // while the keyframe travelled, and the replay stall ended it.
    if (heal.fork_kf)
        rb_log("psxtovrel: rb begin post-FMV heal KF load=%u target=%u mismatch=%u loop=%u (fork recovery replays)", l,
               *t, m, heal.loop_count);
    else if (l == *t)
        rb_log("psxtovrel: rb begin post-FMV heal KF apply-only load=%u mismatch=%u loop=%u", l, m, heal.loop_count);
    else
        rb_log("psxtovrel: rb begin post-FMV heal KF CAP target %u→%u (apply-only; mismatch=%u load=%u loop=%u)", *t, l,
               m, l, heal.loop_count);
    heal.kf = 1;
    heal.fork_tick = m;
    heal.request = 0;
    clear_ownership_chain();
    rb_agreed().peer_ahead_light_episode = 0;
    if (!heal.fork_kf) *t = l;
    return true;
}

// Step 15.1 to 15.4: the target.
uint32_t choose_target(uint32_t m, uint32_t l, uint32_t live) {
    RbAgreement &agreed = rb_agreed();
    const RbOwnership &ownership = rb_ownership();
    uint32_t t = vlox_rb_suggest_target(rb_binding().rb, m, live);
    if (t < l) t = l;
    const char *suffix = "";
    if (ownership.chain) {
        if (t < ownership.chain_frontier) t = ownership.chain_frontier;
        suffix = " ownership-chain";
    }
    if (agreed.peer_ahead_force_load) {
        if (l + kPeerAheadDepth < t) {
            rb_log("psxtovrel: rb begin peer-ahead light CAP target %u→%u (load=%u depth=%u)", t, l + kPeerAheadDepth,
                   l, kPeerAheadDepth);
            t = l + kPeerAheadDepth;
        }
        clear_ownership_chain();
        agreed.peer_ahead_light_episode = 1;
        agreed.peer_ahead_force_load = 0;
        suffix = "";
    }
    if (l + kMaxSpan < t) {
        rb_log("psxtovrel: rb begin SPAN CAP mismatch=%u load=%u target %u→%u (max_span=%u)%s", m, l, t, l + kMaxSpan,
               kMaxSpan, suffix);
        t = l + kMaxSpan;
    }
    return t;
}

void start_episode(uint32_t m, int seat, uint32_t l, uint32_t t) {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    RbPending &pending = rb_pending();
    RbHandshake &handshake = rb_handshake();
    RbKeyframe &keyframe = rb_keyframe();
    const RbAgreement &agreed = rb_agreed();
    RbHeal &heal = rb_heal();
    const bool heal_before = heal.kf != 0;
    const bool safe = !episode_unsafe(l) && !episode_unsafe(t);
    VLoxRbEpisode e{};
    e.epoch_id = rb_next_epoch_id();
    e.mismatch_tick = m;
    e.load_tick = l;
    e.target_tick = t;
    e.corrected_seat = seat;
    e.origin = 1;
    if (agreed.valid && !heal_before && safe &&
        vlox_rb_is_light_tip_candidate_ex(l, t, agreed.through, vlox_rb_get_light_tip_max_depth(bind.rb)))
        e.corr_flags = 1;
    episode.last_begin_mismatch = m;
    vlox_rb_begin_episode(bind.rb, &e);
    episode.count++;
    psx_netplay_timesync_on_episode_boundary();
    clear_episode_wire_state();

    const bool eligible = rb_post_fmv_heal_eligible() && !episode_unsafe(l) && !episode_unsafe(m);
    if (heal_before || rb_want_heal_kf(m, l) || eligible) {
        keyframe.episode = 1;
        keyframe.ready = keyframe.host_armed = keyframe.sending = 0;
    }
    heal.kf = heal_before || eligible ? 1 : 0;
    episode.snap_applied = 0;
    pending.resume_valid = 0;
    pending.resume_pc = 0;
    episode.empty_span_verify_pending = episode.needs_advance = handshake.seal_export_logged = 0;
    episode.replay_catchup_cap = t;

    vlox_rb_seal_inputs(bind.rb, l, t);
    rb_nack().pending = 0;
    handshake.seal_wait_ms = rb_now_ms();
    const uint8_t flags = rb_begin_flags(vlox_rb_get_corr_flags(bind.rb) & 1);
    rb_send_sync(rb_session(), RbSync::begin, e.epoch_id, m, l, int32_t(vlox_rb_get_target_tick(bind.rb)),
                 uint8_t(seat < 0 ? 0 : seat), flags);
    export_local_seals();
    const int local = bind.slots.local_seat ? *bind.slots.local_seat : -1;
    rb_log(
        "psxtovrel: rb begin epoch=%u mismatch=%u load=%u target=%u slot=%d light=%u media_kf=%d heal=%d (snaps=%u "
        "%u..%u local_slot=%d)",
        e.epoch_id, m, l, vlox_rb_get_target_tick(bind.rb), seat, vlox_rb_recommend_light_tip(bind.rb) ? 1u : 0u,
        keyframe.episode, heal.kf, kyt_snap_ring_count(bind.snaps), kyt_snap_ring_oldest_tick(bind.snaps),
        kyt_snap_ring_newest_tick(bind.snaps), local);
    if (vlox_rb_all_peer_seal_rows_complete(bind.rb))
        enter_awaiting_baseline();
    else if (rb_baseline_stashed())
        apply_stashed_baseline();
}

}  // namespace

int psx_netplay_rb_begin_rewind(uint32_t m, int seat) {
    const RbBinding &bind = rb_binding();
    const RbFmv &fmv = rb_fmv();
    RbHeal &heal = rb_heal();
    RbLogLimits &logs = rb_logs();
    if (!bind.bound || !rb_session() || !bind.rb) return 0;
    int result = 0;
    if (!gate_existing(m, seat, &result)) return result;
    const uint32_t live = rb_sim_tick();
    apply_pending_peer_resolved();
    rb_update_fmv_windows();
    if (!gate_movies_and_cooldown(m, live)) return 0;
    raise_fork_heal_mismatch(&m);
    uint32_t l = 0;
    if (!choose_load(m, &l)) {
        refuse_no_snapshot(m, seat);
        return 0;
    }
    raise_load(m, &l);
    // A fork heal's keyframe gives the peers the same state at the load tick
    // whatever they agreed there.
    if (!(heal.fork_kf && heal.request) && !gate_agreement(m, l, live)) return 0;
    if (logs.begin_refused_suppressed) {
        rb_log("psxtovrel: rb begin REFUSED (+%u similar for mismatch=%u)", logs.begin_refused_suppressed,
               logs.last_begin_refused);
        logs.begin_refused_suppressed = 0;
    }
    if (episode_unsafe(l) || episode_unsafe(m)) {
        if (!rb_fmv_media_kf()) {
            rb_log(
                "psxtovrel: rb begin REFUSED mismatch=%u load=%u — FMV media-range load (lo=%u hi=%u "
                "settle_until=%u)",
                m, l, fmv.media_lo, fmv.media_hi, fmv.settle_until);
            return 0;
        }
        if (!kyt_snap_ring_has(bind.snaps, l)) {
            rb_log("psxtovrel: rb begin REFUSED mismatch=%u load=%u — MEDIA-KF needs snap at load", m, l);
            return 0;
        }
    }
    uint32_t t = choose_target(m, l, live);
    if (!post_fmv_heal(m, l, live, &t)) return 0;
    start_episode(m, seat, l, t);
    if (heal.fork_kf) heal.request = heal.fork_kf = 0;
    return 1;
}

uint8_t rb_begin_flags(uint8_t flags) { return uint8_t(flags | (rb_keyframe().episode ? kRbBeginMediaKf : 0)); }

bool rb_want_heal_kf(uint32_t m, uint32_t t) {
    const RbFmv &fmv = rb_fmv();
    const RbHeal &heal = rb_heal();
    if (!rb_fmv_media_kf()) return false;
    if (rb_movie_playing() || fmv.unmatched_desync) return true;
    uint32_t edge = 0;
    bool window = false;
    if (fmv.media_hi) {
        edge = fmv.media_hi + 24 > fmv.settle_until ? fmv.media_hi + 24 : fmv.settle_until;
        if (fmv.media_end_sim && fmv.media_end_sim + 24 > edge) edge = fmv.media_end_sim + 24;
        window = true;
    } else if (fmv.media_end_sim) {
        edge = fmv.settle_until > fmv.media_end_sim + 24 ? fmv.settle_until : fmv.media_end_sim + 24;
        window = true;
    }
    if (window && fmv.media_lo <= t && t <= edge) return true;
    return heal.request || heal.kf || episode_unsafe(m);
}
