// Late inputs folded into an open rollback episode (tip extension), the
// deferred re-replay of a tip hold and its flush, the abandon of an extension
// the peer already committed below, the live state kept for a re-replay, and
// the wire peeks of the hold's release policy.
#include "netplay/session/psx_netplay.h"
#include "netplay/transport/vlox_session.h"
#include "runtime/cpu_state.h"
#include "state/blob/state_digests.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/kyt/kyt_input_history.h"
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

// Only printed by the span cap line; the limit itself is decided by vlox_rb_can_extend_target.
constexpr uint32_t kSpanCapTicks = 64;
// The last row a flush may absorb, counted from the seal base: base 60 allows rows through 123.
constexpr uint32_t kAbsorbReach = 63;
// The most ticks one flush adds to the target.
constexpr uint32_t kAbsorbStep = 24;

uint32_t runway() { return vlox_rb_get_tip_runway(rb_binding().rb); }

// The hold's end moves only forward: with n 100 and a runway of 6 it becomes at least 106, and a
// later end stays.
void raise_until(uint32_t n) {
    RbTipHold &tip_hold = rb_tip_hold();
    if (tip_hold.until < n + runway()) tip_hold.until = n + runway();
}

void send_begin(uint32_t mismatch, uint32_t target, int seat, uint8_t flags) {
    const RbBinding &bind = rb_binding();
    VLoxSession *session = rb_session();
    // An episode followed from a peer's notice announces nothing; its BEGINs are the beginner's to
    // send. Without a session there is nobody to tell.
    if (!session || vlox_rb_is_from_peer_notify(bind.rb)) return;
    rb_send_sync(session, RbSync::begin, vlox_rb_get_epoch_id(bind.rb), mismatch, vlox_rb_get_load_tick(bind.rb),
                 int32_t(target), uint8_t(seat < 0 ? 0 : seat), rb_begin_flags(flags));
}

uint8_t light_flag() { return vlox_rb_recommend_light_tip(rb_binding().rb) ? kRbBeginLightTip : 0; }

void defer_rereplay(uint32_t m, uint32_t t, uint32_t n, int seat) {
    RbTipHold &tip_hold = rb_tip_hold();
    // Only the first deferral sets the tick to resume from. If the target is 100 then and 106 at
    // the next deferral, it stays 100, since nothing above 100 has been replayed in between.
    if (!tip_hold.rereplay_pending) {
        tip_hold.rereplay_pending = 1;
        tip_hold.rereplay_from = rb_tip_extend().from_tick = t;
    }
    // The lowest mismatch wins, with its seat: 98 followed by 97 leaves 97, and a later 99 changes
    // nothing. A mismatch of 0 counts as none.
    if (m && (!tip_hold.rereplay_mismatch || tip_hold.rereplay_mismatch > m)) {
        tip_hold.rereplay_mismatch = m;
        tip_hold.rereplay_seat = seat;
    }
    raise_until(n);
    tip_hold.coalesce_n++;
    rb_log("psxtovrel: rb tip-extend rereplay DEFER epoch=%u mismatch=%u from=%u tip=%u slot=%d coalesce_n=%u",
           vlox_rb_get_epoch_id(rb_binding().rb), m, tip_hold.rereplay_from, n, seat, tip_hold.coalesce_n);
}

// The first tick after `from` whose remote sealed rows change (buttons or
// analog flag), searched below the re-replay mismatch.
uint32_t first_bad_tick(uint32_t from, uint32_t target) {
    const RbBinding &bind = rb_binding();
    const uint32_t mr = rb_tip_hold().rereplay_mismatch;
    // A recorded mismatch outside the range from + 1 to target gives no upper end for the search,
    // so the answer is the earliest tick, from + 1.
    if (mr <= from || mr > target) return from + 1;
    if (mr == from + 1) return mr;
    uint32_t b = mr;
    const int32_t n = bind.slots.seat_count ? *bind.slots.seat_count : 2;
    const int local = bind.slots.local_seat ? *bind.slots.local_seat : 0;
    for (int seat = 0; seat < n; seat++) {
        if (seat == local) continue;
        KytInputRow base{};
        // Without a valid row at `from` there is nothing to compare with, and the earliest tick is
        // the cautious answer.
        if (!vlox_rb_get_sealed_frame(bind.rb, seat, from, &base) || !base.valid) return from + 1;
        // b shrinks as seats are scanned, so the result is the earliest change of any remote seat.
        // With from 100 and mismatch 110, a change at 105 makes the next seat's scan cover 101 to
        // 104 only.
        for (uint32_t c = from + 1; c < b; c++) {
            KytInputRow row{};
            const bool valid = vlox_rb_get_sealed_frame(bind.rb, seat, c, &row) && row.valid;
            if (!valid || row.buttons != base.buttons || row.analog != base.analog) {
                b = c;
                break;
            }
        }
    }
    return b;
}

// Flush step 1: rows the frontier already confirms joined before the flush.
void absorb_frontier() {
    const RbBinding &bind = rb_binding();
    const uint32_t t = vlox_rb_get_target_tick(bind.rb);
    const uint32_t fr = psx_netplay_rb_confirmed_frontier(t + 1);
    if (t >= fr) return;
    // The new target is the lowest of three limits: the reach from the seal base, the frontier and
    // the step. Base 60, target 100 and frontier 130 give 123, 130 and 124, so 123.
    uint32_t e = vlox_rb_get_seal_base_tick(bind.rb) + kAbsorbReach;
    if (fr < e) e = fr;
    if (t + kAbsorbStep < e) e = t + kAbsorbStep;
    if (t >= e || !vlox_rb_can_extend_target(bind.rb, e)) return;
    const int local = bind.slots.local_seat ? *bind.slots.local_seat : 0;
    const int corr = vlox_rb_get_corrected_slot(bind.rb);
    // With no corrected seat, seat 1 stands in when the local seat is 0, and seat 0 otherwise.
    const int x = corr >= 0 ? corr : local == 0 ? 1 : 0;
    // The rows are refreshed before the target is raised over them, then the corrected seat's rows
    // are signed again and exported. A refused raise leaves the target and the hold's end as they
    // were.
    host_prefresh_seal_range(x, t + 1, e);
    if (local != x && local >= 0) host_prefresh_seal_range(local, t + 1, e);
    if (!vlox_rb_extend_target(bind.rb, e)) return;
    vlox_rb_resign_slot_range(bind.rb, x, t + 1, e);
    export_local_seals();
    rb_log("psxtovrel: rb tip-hold absorb frontier %u→%u before flush (frontier=%u)", t, e, fr);
    raise_until(e);
}

}  // namespace

// Folds a mismatch at tick m into the open episode instead of beginning another. It returns 1 when
// the episode has dealt with it, also by ending the hold, and 0 when the caller must. Three
// decisions lead through it: whether the target rises, whether finished ticks must run again, and
// whether that happens now or waits for the flush of a tip hold.
int psx_netplay_rb_tip_extend(uint32_t m, int seat) {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    const RbCommits &commits = rb_commits();
    RbTipHold &tip_hold = rb_tip_hold();
    RbTipExtend &tip_extend = rb_tip_extend();
    VLoxSession *session = rb_session();
    if (!session || !bind.rb || !vlox_rb_is_active(bind.rb)) return 0;
    const uint32_t phase = vlox_rb_get_phase(bind.rb);
    // Relies on the order of the phase values: everything from SEAL through COMMIT can take a late
    // input.
    if (phase < VLOX_RB_SEAL || phase > VLOX_RB_COMMIT) return 0;
    rb_update_fmv_windows();
    if (rb_in_fmv_lockstep_window()) {
        if (phase == VLOX_RB_COMMIT) {
            rb_log("psxtovrel: rb tip-extend REFUSED mismatch=%u — FMV lockstep (tip-hold commit)", m);
            finalize_tip_hold();
            return 1;
        }
        if (rb_once(RbOnce::begin_per_sim, rb_sim_tick()))
            rb_log(
                "psxtovrel: rb tip-extend REFUSED mismatch=%u — FMV lockstep (keep target=%u; no raise through "
                "media)",
                m, vlox_rb_get_target_tick(bind.rb));
        return 0;
    }
    // The episode replays from its loaded tick, so it cannot correct a tick before it.
    if (m < vlox_rb_get_load_tick(bind.rb)) return 0;
    const int corr = vlox_rb_get_corrected_slot(bind.rb);
    // An episode corrects one seat; a mismatch of another seat is not folded in.
    if (seat >= 0 && corr >= 0 && seat != corr) return 0;
    const uint32_t t = vlox_rb_get_target_tick(bind.rb);
    const uint32_t epoch = vlox_rb_get_epoch_id(bind.rb);
    // The peer has already committed this epoch at or below the target, so a raise would extend an
    // episode the peer has left.
    if (commits.peer_epoch == int64_t(epoch) && commits.peer_tick && commits.peer_tick <= t) {
        rb_log("psxtovrel: rb tip-extend REFUSED mismatch=%u — peer COMMIT epoch=%u tick=%u (tip=%u)", m, epoch,
               commits.peer_tick, t);
        // Marks the current target as the extension's start. Without it maybe_abandon_tip_extend
        // would see a plain hold and do nothing about a commit below the target.
        if (phase == VLOX_RB_COMMIT && !tip_hold.rereplay_pending && !tip_extend.from_tick) tip_extend.from_tick = t;
        if (phase == VLOX_RB_SEAL || phase == VLOX_RB_BASELINE) return 0;
        maybe_abandon_tip_extend();
        return 1;
    }
    const uint32_t sim = rb_sim_tick();
    // The new target covers the old one, the mismatch and the session's tick: target 100, mismatch
    // 98 and sim tick 104 give 104.
    uint32_t n = t > m ? t : m;
    if (sim > n) n = sim;
    const bool raise = t < n;
    bool rereplay = false;
    if (phase == VLOX_RB_COMMIT) {
        // In a tip hold any raise counts as a re-replay, even when the mismatch lies above the old
        // target.
        rereplay = raise;
        if (raise && !vlox_rb_can_extend_target(bind.rb, n)) {
            rb_log("psxtovrel: rb tip-extend SPAN CAP epoch=%u %u→%u (seal span would exceed %u) — tip-hold commit",
                   epoch, t, n, kSpanCapTicks);
            // The span cannot grow further, so the deferred re-replay runs now with the rows
            // already sealed; with none pending the hold is finalized.
            if (!flush_tip_hold_deferred_rereplay()) finalize_tip_hold();
            return 0;
        }
        // An extension already deferred keeps its earlier start, so the flush still covers every
        // tick added since.
        if (raise)
            tip_extend.from_tick = tip_hold.rereplay_pending && tip_hold.rereplay_from ? tip_hold.rereplay_from : t;
        rb_clear_post_exchange();
    } else if (phase == VLOX_RB_VERIFY) {
        // Verify has replayed through t, so a mismatch at or below t needs those ticks again,
        // while one above t only needs the added ticks.
        rereplay = m <= t;
        if (raise) {
            if (!vlox_rb_can_extend_target(bind.rb, n)) return 0;
            tip_extend.from_tick = t;
        }
        rb_clear_post_exchange();
    } else {
        // Replay goes back only when it has already passed m. During SEAL and BASELINE nothing has
        // been replayed yet, so this stays false.
        rereplay = phase == VLOX_RB_REPLAY && m < sim;
        if (raise && !vlox_rb_can_extend_target(bind.rb, n)) return 0;
    }
    const uint32_t h = n > m ? n : m;
    const int local = bind.slots.local_seat ? *bind.slots.local_seat : -1;
    // Rows from the mismatch on are refreshed before the target moves, the local seat's too but
    // not twice. Tick m is signed again here; the added rows t + 1 to n only after the raise has
    // succeeded.
    if (seat >= 0) host_prefresh_seal_range(seat, m, h);
    if (local >= 0 && local != seat) host_prefresh_seal_range(local, m, h);
    if (seat >= 0) vlox_rb_resign_slot_range(bind.rb, seat, m, m);
    export_local_seals();
    if (raise) {
        if (!vlox_rb_extend_target(bind.rb, n)) return 0;
        if (seat >= 0) vlox_rb_resign_slot_range(bind.rb, seat, t + 1, n);
        // A plain raise repeats the episode's own mismatch; a re-replay names m, and its flag
        // tells the receiver to replay again from there.
        send_begin(rereplay ? m : vlox_rb_get_mismatch_tick(bind.rb), n, seat,
                   uint8_t((rereplay ? kRbBeginRereplay : 0) | light_flag()));
        export_local_seals();
        rb_log("psxtovrel: rb tip-extend epoch=%u %u→%u mismatch=%u slot=%d (light=%u rereplay=%d)", epoch, t, n, m,
               seat, light_flag(), rereplay ? 1 : 0);
        if (!rereplay) {
            if (phase == VLOX_RB_VERIFY) {
                // The ticks through t stand, so the replay continues from the live state without
                // loading a snapshot: target 100 raised to 104 runs 101 to 104.
                rb_keep_live_state();
                tip_extend.from_tick = t;
                vlox_rb_set_phase(bind.rb, VLOX_RB_REPLAY);
                vlox_session_set_sim_tick(session, t + 1);
                if (rb_arm_rows_ready(t + 1))
                    arm_replay_tick(t + 1);
                else
                    episode.needs_advance = 0;
                rb_log("psxtovrel: rb tip-extend Verify→Replay raise-only epoch=%u %u→%u first=%u (no snap)", epoch, t,
                       n, t + 1);
            }
            tip_hold.block_quiet = 0;
            return 1;
        }
    } else if (!rereplay) {
        // Nothing has to run again: before the replay the refreshed rows are simply used when it
        // comes, and in a tip hold only the hold is prolonged.
        if (phase == VLOX_RB_SEAL || phase == VLOX_RB_BASELINE) {
            rb_log("psxtovrel: rb tip-extend defer-rereplay epoch=%u mismatch=%u target=%u (handshake phase=%d)", epoch,
                   m, t, int(phase));
        } else if (phase == VLOX_RB_COMMIT) {
            raise_until(n);
            tip_hold.coalesce_n++;
        }
        tip_hold.block_quiet = 0;
        return 1;
    } else {
        // Only REPLAY and VERIFY get here, because in COMMIT a re-replay implies a raise. The
        // target stays t and the peers are told to go back to m.
        vlox_rb_extend_target(bind.rb, t);
        send_begin(m, t, seat, uint8_t(kRbBeginRereplay | light_flag()));
        export_local_seals();
        rb_log("psxtovrel: rb tip-extend same-target rereplay epoch=%u mismatch=%u tip=%u slot=%d", epoch, m, t, seat);
    }
    // A tip hold collects corrections and replays them once at its flush; the other phases go back
    // at once.
    if (phase == VLOX_RB_COMMIT) {
        defer_rereplay(m, t, n, seat);
    } else {
        schedule_episode_rereplay(m);
        raise_until(n);
        tip_hold.quiet_t0_ms = rb_now_ms();
        rb_log("psxtovrel: rb tip-extend rereplay epoch=%u mismatch=%u prior_tip=%u slot=%d until=%u", epoch, m, t,
               seat, tip_hold.until);
    }
    tip_hold.block_quiet = 0;
    return 1;
}

bool flush_tip_hold_deferred_rereplay() {
    const RbBinding &bind = rb_binding();
    RbTipHold &tip_hold = rb_tip_hold();
    const RbResim &resim = rb_resim();
    if (!tip_hold.rereplay_pending || !bind.rb) return false;
    VLoxSession *session = rb_session();
    // Comes before the target is read, since absorbing may raise it and the BEGIN below must carry
    // the raised value.
    if (session) absorb_frontier();
    const uint32_t t = vlox_rb_get_target_tick(bind.rb);
    const uint32_t from = tip_hold.rereplay_from ? tip_hold.rereplay_from : t;
    const uint32_t b = first_bad_tick(from, t);
    uint32_t p = from + 1;
    int parked = 1;
    // The replay starts at the first changed row only if the session is past `from` and the last
    // audit is not of `from`. Otherwise it starts right after `from`. With from 100, first change
    // 105 and sim tick 106, an audit at 100 gives 101, an audit at 103 gives 105.
    if (session && from < rb_sim_tick() && !(resim.audit_valid && resim.audit_sim == from)) {
        p = b;
        parked = 0;
    }
    rb_log(
        "psxtovrel: rb tip-hold deferred rereplay flush from=%u first_bad=%u tip=%u coalesce_n=%u parked=%d "
        "prefer_plus=%u",
        from, b, t, tip_hold.coalesce_n, parked, p);
    // The deferral is cleared before the re-replay is scheduled, so that a later correction starts
    // a new one; the start lives on in from_tick.
    tip_hold.rereplay_pending = 0;
    tip_hold.rereplay_from = tip_hold.rereplay_mismatch = 0;
    tip_hold.rereplay_seat = -1;
    rb_tip_extend().from_tick = from;
    if (session) {
        const int corr = vlox_rb_get_corrected_slot(bind.rb);
        send_begin(p, t, corr, uint8_t(kRbBeginRereplay | light_flag()));
    }
    schedule_episode_rereplay(p);
    raise_until(t);
    tip_hold.quiet_t0_ms = rb_now_ms();
    return true;
}

// Gives up an extension when the peer committed the same epoch below it, and returns true when it
// ended the hold or the episode. A tip hold is finalized; a replay or verify is aborted and the
// machine realigned to a tick at or below the peer's commit.
bool maybe_abandon_tip_extend() {
    const RbBinding &bind = rb_binding();
    const RbPin &pin = rb_pin();
    const RbHandshake &handshake = rb_handshake();
    RbAborts &aborts = rb_aborts();
    const RbCommits &commits = rb_commits();
    RbAgreement &agreed = rb_agreed();
    RbTipHold &tip_hold = rb_tip_hold();
    if (!bind.rb || !vlox_rb_is_active(bind.rb)) return false;
    const uint32_t phase = vlox_rb_get_phase(bind.rb);
    if (phase != VLOX_RB_REPLAY && phase != VLOX_RB_VERIFY && phase != VLOX_RB_COMMIT) return false;
    uint32_t f = rb_tip_extend().from_tick;
    if (phase == VLOX_RB_COMMIT && !f && tip_hold.rereplay_pending) f = tip_hold.rereplay_from;
    const bool bare = phase == VLOX_RB_COMMIT && !f;
    if (phase != VLOX_RB_COMMIT && !f) return false;
    // In VERIFY it waits until this machine's post digest is out, and a peer commit at or above
    // that post's target is no reason to leave.
    if (phase == VLOX_RB_VERIFY && (!handshake.local_post_sent || !handshake.post_target)) return false;
    const uint32_t c = commits.peer_tick, t = vlox_rb_get_target_tick(bind.rb), epoch = vlox_rb_get_epoch_id(bind.rb);
    if (commits.peer_epoch != int64_t(epoch) || !c) return false;
    if (phase == VLOX_RB_VERIFY && c >= handshake.post_target) return false;
    // A hold without an extension ends once the peer has committed at or past the target; a lower
    // commit leaves it open.
    if (bare) {
        if (c < t) return false;
        rb_log("psxtovrel: rb tip-hold peer COMMIT epoch=%u tick=%u — finalize (peer left episode)", epoch, c);
        finalize_tip_hold();
        return true;
    }
    if (c > t) return false;
    // Outside a tip hold the commit must lie from the extension's start to just below the target.
    // With f 100 and target 106, commits 100 to 105 abandon; 99 and 106 do not.
    if (!((f < c && c < t) || c == f || phase == VLOX_RB_COMMIT)) return false;
    // The tick to return to, in order of preference: the snapshot of the commit itself, the pin if
    // it is not above the commit, the newest ring snapshot below the commit. 0 means none, so the
    // pin must be at least 1.
    uint32_t q = 0;
    const bool pin_ok = pin.valid && pin.tick >= 1 && pin.tick <= c;
    if (!bind.snaps) {
        if (!pin_ok) return false;
        q = pin.tick;
    } else if (kyt_snap_ring_has(bind.snaps, c)) {
        q = c;
    } else if (pin_ok) {
        q = pin.tick;
    } else {
        if (!kyt_snap_ring_count(bind.snaps)) return false;
        const uint32_t oldest = kyt_snap_ring_oldest_tick(bind.snaps);
        for (uint32_t k = c + 1; k-- > oldest;)
            if (kyt_snap_ring_has(bind.snaps, k)) {
                q = k;
                break;
            }
        if (!q) return false;
    }
    if (!(bind.snaps && q == c && kyt_snap_ring_has(bind.snaps, c)))
        rb_log("psxtovrel: rb tip-extend abandon snap fallback commit=%u → snap=%u", c, q);
    if (phase == VLOX_RB_COMMIT) {
        rb_log(
            "psxtovrel: rb tip-extend ABANDON (TipHold) — peer COMMIT epoch=%u tick=%u (extend_from=%u tip=%u) — "
            "finalize",
            epoch, c, f, t);
        tip_hold.block_quiet = 0;
        // The chosen tick goes into the hold's record before finalize_tip_hold runs.
        tip_hold.rereplay_pending = 1;
        tip_hold.rereplay_from = q;
        finalize_tip_hold();
        return true;
    }
    rb_log(
        "psxtovrel: rb tip-extend ABANDON — peer COMMIT epoch=%u tick=%u (extend_from=%u post_target=%u) — commit "
        "there",
        epoch, c, f, handshake.post_target);
    // The agreement shrinks to the single tick q, since nothing above it is shared with the peer
    // any more.
    agreed.valid = 1;
    agreed.through = agreed.span_lo = q;
    kyt_hc_prime_after(bind.slots.hash_confirm, q);
    advertise_agreed_resolved(q);
    aborts.bl_mismatch_streak = 0;
    // Set before abort_episode, which sends both values and resets them afterwards.
    aborts.wire_class = 0;
    aborts.wire_realign_tick = q;
    abort_episode("tip-extend abandon (peer committed below extension)");
    schedule_live_realign(q, "tip-extend abandon");
    // Cleared after the abort, which sets the cooldown; in the other order the next episode would
    // have to wait although the peer left this one normally.
    aborts.rewind_cooldown_until = 0;
    aborts.promote_sweep = 0;
    rb_log("psxtovrel: rb rewind cooldown cleared (%s)", "tip-extend abandon");
    psx_netplay_hc_fork_recovery_restart();
    return true;
}

// Continues a re-replay from the live machine instead of a ring snapshot, when the live state is
// shown to be that of tick t. On false nothing has been changed and the caller has to load.
bool tip_extend_keep_live(uint32_t t) {
    const RbBinding &bind = rb_binding();
    RbRing &ring = rb_ring();
    const RbResim &resim = rb_resim();
    CPUState *cpu = rb_cpu();
    VLoxSession *session = rb_session();
    if (!bind.bound || !cpu || !session || !bind.rb) return false;
    // The proof is the digest taken when replay tick t finished: it must be of this tick and still
    // equal the CPU's digest now.
    if (!resim.audit_valid || resim.audit_sim != t || netplay_core_digest(cpu) != resim.audit_core) return false;
    const uint32_t sim = rb_sim_tick();
    // The session stands just after t, or at t with no armed tick left unfinished.
    if (!(sim == t + 1 || (sim == t && !rb_episode().needs_advance))) return false;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    // The save replaces the ring's copy of t with the live one. Without a resume pc, or if the
    // save fails, the replay still goes on from the live state.
    if (pc && rb_ring_save(cpu, t, pc)) {
        note_good_bb_pc(pc);
        if (ring.auth_snap_through < t) ring.auth_snap_through = t;
    }
    rb_keep_live_state();
    rb_clear_post_exchange();
    vlox_rb_set_phase(bind.rb, VLOX_RB_REPLAY);
    rb_log("psxtovrel: rb tip-extend KEEP-LIVE tick=%u core=%08x target=%u (skip stale ring reload)", t,
           resim.audit_core, vlox_rb_get_target_tick(bind.rb));
    arm_rereplay_after_load(t);
    return true;
}

// Buttons as sent for a sim tick, or -1 when there is no frame or it is too short to hold them.
// The low byte comes first: bytes 0x34, 0x12 give 0x1234. The tick is first mapped to its wire
// tick.
int32_t tip_hold_peek_buttons(int seat, uint32_t tick) {
    const RbBinding &bind = rb_binding();
    VLoxSession *session = rb_session();
    if (!bind.bound || !session) return -1;
    const uint32_t wire = np_sched_wire_for_sim(tick);
    VLoxInputFrame f{};
    const bool local = bind.slots.local_seat && seat == *bind.slots.local_seat;
    const int got = local ? vlox_session_peek_input(session, seat, wire, &f)
                          : vlox_session_peek_remote_input(session, seat, wire, &f);
    if (!got || f.length < 2) return -1;
    return int32_t(f.data[0] | f.data[1] << 8);
}

int32_t tip_hold_seat_buttons(int seat, uint32_t t) {
    const RbBinding &bind = rb_binding();
    KytInputRow row{};
    // The recorded row is preferred; the wire is asked only when the history has no valid one.
    if (bind.slots.history && kyt_ih_get(bind.slots.history, seat, t, &row) && row.valid) return int32_t(row.buttons);
    return tip_hold_peek_buttons(seat, t);
}

// True when a remote seat's input already received for the runway after t differs from what it
// holds at t. Any change counts, a new press as well as a release.
bool tip_hold_wire_pending_release(uint32_t t) {
    const RbBinding &bind = rb_binding();
    const uint32_t r = runway();
    VLoxSession *session = rb_session();
    if (!bind.rb || !t || !r || !session) return false;
    const int32_t n = bind.slots.seat_count && *bind.slots.seat_count > 0 ? *bind.slots.seat_count : 2;
    const int local = bind.slots.local_seat ? *bind.slots.local_seat : 0;
    for (int seat = 0; seat < n; seat++) {
        if (seat == local) continue;
        const int32_t held = tip_hold_seat_buttons(seat, t);
        // With no known input at t there is nothing to compare, so the seat is passed over.
        if (held < 0) continue;
        for (uint32_t j = t + 1; j <= t + r; j++) {
            VLoxInputFrame f{};
            // The first tick not yet received ends the scan of this seat; the other seats are
            // still looked at.
            if (!vlox_session_peek_remote_input(session, seat, np_sched_wire_for_sim(j), &f)) break;
            if (tip_hold_peek_buttons(seat, j) != held) return true;
        }
    }
    return false;
}
