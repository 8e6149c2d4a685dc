// The rollback coordinator's per-frame driver: drains the peers' rollback
// messages in a fixed order of types, acts on each, then moves the active
// episode on by its resends and timeouts, and decides whether a tip hold
// ends. It never waits: a wait is a return, resumed by the next call.
#include <cstdio>

#include "netplay/session/psx_netplay.h"
#include "netplay/transport/vlox_session.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_cost.h"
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

// The seal limit is compared with at-least, the replay and verify limits with more-than. In whole
// milliseconds 4000 and 3999 therefore both fire at 4000 elapsed, and 4999 fires at 5000.
constexpr uint64_t kSealTimeoutMs = 4000;
constexpr uint64_t kReplayStallMs = 4999;
constexpr uint64_t kVerifyTimeoutMs = 3999;
constexpr uint64_t kResolvedHeartbeatMs = 99;
constexpr uint64_t kResendMs = 40;
constexpr uint32_t kNackSends = 24;
// The baseline phase has no wait of its own before the baselines go out: a
// follower whose beginner dropped the episode (its abort lost) waited there
// until the admit stall ended the match. A keyframe still travelling is
// waited for.
constexpr uint64_t kBaselineStuckMs = 8000;

// Tells a message of the episode open here from one that is early, late or ended. Each drain
// decides by it whether to act, stash or drop.
bool ours(uint32_t epoch) { return psx_netplay_rb_active() && vlox_rb_get_epoch_id(rb_binding().rb) == epoch; }

// A stamp of 0 or one in the future counts as old, so an unset or odd clock value causes a resend
// and not a silence. For a limit of 200, a stamp of 1000 is still fresh at 1200 and old at 1201.
bool older_than(uint64_t t0, uint64_t ms) {
    const uint64_t now = rb_now_ms();
    return !t0 || t0 > now || now - t0 > ms;
}

// Zero ticks lift the cooldown at once. Otherwise it is only ever lengthened: with a limit of 150,
// 24 ticks from live tick 120 give 144 and leave 150 standing.
void cooldown(uint32_t live, uint32_t ticks, const char *why) {
    RbAborts &aborts = rb_aborts();
    if (!ticks) {
        aborts.rewind_cooldown_until = 0;
        aborts.promote_sweep = 0;
        rb_log("psxtovrel: rb rewind cooldown cleared (%s)", why);
        return;
    }
    if (aborts.rewind_cooldown_until < live + ticks) aborts.rewind_cooldown_until = live + ticks;
    aborts.promote_sweep = 1;
    rb_log("psxtovrel: rb rewind cooldown until sim=%u (%s)", aborts.rewind_cooldown_until, why);
}

void abort_with(uint32_t abort_class, uint32_t realign, const char *reason) {
    RbAborts &aborts = rb_aborts();
    // Class and realign tick are stored first, so they are in place when abort_episode runs.
    aborts.wire_class = abort_class;
    aborts.wire_realign_tick = realign;
    abort_episode(reason);
}

// Returns 0 when there is no ring, no snapshot or none low enough, so callers treat 0 as nothing
// found.
uint32_t newest_snap_at_or_below(uint32_t t) {
    const RbBinding &bind = rb_binding();
    if (!bind.snaps || !kyt_snap_ring_count(bind.snaps)) return 0;
    const uint32_t oldest = kyt_snap_ring_oldest_tick(bind.snaps);
    // Compares before it decrements, so the oldest tick is still tried and the unsigned counter
    // cannot run below it: for t 50 and oldest 40 it tries 50 down to 40.
    for (uint32_t k = t + 1; k-- > oldest;)
        if (kyt_snap_ring_has(bind.snaps, k)) return k;
    return 0;
}

// Seat 0 gets seat 1, and each other seat gets seat 0, also with three or four players. A lone
// player gets its own seat.
int other_seat() {
    const RbBinding &bind = rb_binding();
    const int32_t count = bind.slots.seat_count ? *bind.slots.seat_count : 2;
    const int local = bind.slots.local_seat ? *bind.slots.local_seat : 0;
    if (count < 2) return local;
    return local == 0 ? 1 : 0;
}

void on_commit(uint32_t epoch, uint32_t tick) {
    RbCommits &commits = rb_commits();
    // COMMIT arrives in several copies. One of the same epoch counts only if its tick is higher
    // than the one recorded.
    if (!tick || (commits.peer_epoch == int64_t(epoch) && commits.peer_tick >= tick)) return;
    // Checked before anything is recorded, so an implausible tick cannot block a later, good
    // COMMIT of the same epoch.
    if (!rb_peer_tick_plausible(tick, 3, "COMMIT")) return;
    commits.peer_epoch = epoch;
    commits.peer_tick = tick;
    apply_peer_resolved(tick);
    maybe_abandon_tip_extend();
}

// A: the follower stands ahead of the refused load.
void nack_peer_ahead(uint32_t l, uint32_t f, uint32_t live, bool applied) {
    RbAgreement &agreed = rb_agreed();
    // The floor only rises here, so an older NACK with a lower load leaves it alone.
    if (agreed.peer_nack_floor < l) {
        agreed.peer_nack_floor = l;
        rb_log("psxtovrel: rb peer NACK floor=%u (peer frontier=%u ahead — zombie/evicted)", l, f);
    }
    apply_peer_resolved(f);
    // The agreed tick is raised to the peer's frontier but not lowered: a machine that agreed
    // further keeps its own value.
    if (!(agreed.valid && agreed.through >= f)) {
        agreed.valid = 1;
        agreed.through = agreed.span_lo = f;
    }
    advertise_agreed_resolved(f);
    char reason[80];
    std::snprintf(reason, sizeof reason, "peer follow NACK load=%u (peer tip=%u ahead)", l, f);
    abort_with(1, 0, reason);
    // With the snapshot applied, this machine's state was already taken back to the refused load,
    // so it realigns to the newest snapshot at or below the peer's frontier. Without it the live
    // state was not touched and is kept.
    if (applied) {
        const uint32_t n = newest_snap_at_or_below(f);
        if (n) {
            rb_log("psxtovrel: rb NACK peer-ahead realign load=%u → %u (frontier=%u)", l, n, f);
            schedule_live_realign(n, reason);
        }
    } else {
        rb_log("psxtovrel: rb NACK keep-live peer-ahead load=%u frontier=%u live=%u (no rewind)", l, f, live);
    }
    // The cooldown has to be lifted before the begin below, which starts a new episode at once.
    cooldown(live, 0, reason);
    psx_netplay_hc_fork_recovery_clear();
    // Set before the begin, which is to load at the peer's frontier, and taken back if that begin
    // is refused, so that it does not reach a later episode.
    agreed.peer_ahead_force_load = f;
    // The later of the live tick and the tick after the frontier: frontier 110 gives 120 at live
    // tick 120, and 111 at live tick 110.
    const uint32_t mismatch = live > f + 1 ? live : f + 1;
    rb_log("psxtovrel: rb peer-ahead light reopen mismatch=%u load=%u depth≤%u", mismatch, f, 4u);
    if (!psx_netplay_rb_begin_rewind(mismatch, other_seat())) {
        agreed.peer_ahead_force_load = 0;
        agreed.peer_ahead_light_episode = 0;
        rb_log("psxtovrel: rb peer-ahead light reopen deferred (begin refused)");
    }
}

// B1 item 4: the realign tick, moved past a hole in the peer's wire inputs.
uint32_t realign_past_hole(uint32_t d, uint32_t live, uint32_t *abort_class) {
    const RbBinding &bind = rb_binding();
    VLoxSession *session = rb_session();
    const int32_t count = bind.slots.seat_count ? *bind.slots.seat_count : 2;
    *abort_class = 0;
    if (!session || count < 2) return d;
    const int peer = other_seat();
    uint32_t hole_start = 0, hole_end = 0, run_start = 0;
    bool in_run = false;
    // Looks for ticks whose remote input is absent. Each closed run replaces the one before, so
    // the last is kept, and a run still open at the live tick is not counted. With d 100 and live
    // 110, gaps at 103 to 104 and 109 to 110 give the hole 103 to 104.
    for (uint32_t t = d + 1; t <= live; t++) {
        VLoxInputFrame f{};
        const bool present = vlox_session_peek_remote_input(session, peer, np_sched_wire_for_sim(t), &f) != 0;
        if (!present && !in_run) in_run = true, run_start = t;
        if (present && in_run) {
            in_run = false;
            hole_start = run_start;
            hole_end = t - 1;
        }
    }
    // Zero means no closed hole was found, and the demoted tick stands.
    if (!hole_end) return d;
    rb_log("psxtovrel: rb wire hole %u..%u after demote=%u — realign there would stall", hole_start, hole_end, d);
    const uint32_t n = bind.snaps ? kyt_snap_ring_newest_tick(bind.snaps) : 0;
    uint32_t r = n;
    if (n >= hole_end) {
        r = n;
        // Takes the earliest snapshot at or after the hole's end: for an end of 104 and snapshots
        // at 100, 108 and 112 that is 108. If the newest snapshot is older than the hole's end,
        // the newest is used.
        for (uint32_t t = hole_end; t <= n; t++)
            if (kyt_snap_ring_has(bind.snaps, t)) {
                r = t;
                break;
            }
    }
    rb_log("psxtovrel: rb NACK hole-guard realign_to=%u (demote=%u hole_end=%u)", r, d, hole_end);
    // With no snapshot at all there is nowhere to realign to, so the abort goes out as class 1.
    if (!r) *abort_class = 1;
    return r;
}

// Sorts a refusal into three cases: a peer ahead of the load, a shallow step back that may realign
// both machines, and a deep one where the live state is kept and only the agreement is lowered.
void act_on_nack(uint32_t l, uint32_t f) {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    const RbPin &pin = rb_pin();
    RbAgreement &agreed = rb_agreed();
    const uint32_t live = rb_sim_tick();
    const bool applied = episode.snap_applied != 0;
    // A frontier at the load itself is no peer past it (a follower refuses a
    // load behind its agreed tick, not at it; this one lacked the snapshot,
    // say): taken for one, the load was barred and forced again at once, and
    // with nothing confirmed above it no correction could begin.
    if (l && f > l) return nack_peer_ahead(l, f, live, applied);
    // The tick to fall back to: for load 100, frontier 90 gives 90, while frontier 0 or 100 gives
    // 99. It then moves down to the nearest snapshot if there is one.
    uint32_t d = f && l && f <= l - 1 ? f : l ? l - 1 : 0;
    if (d) {
        const uint32_t n = newest_snap_at_or_below(d);
        if (n) d = n;
    }
    char reason[48];
    std::snprintf(reason, sizeof reason, "peer follow NACK load=%u", l);
    // The order matters: d is known to be below live before the subtraction, which would otherwise
    // wrap. Live 120 with d 113 is 7 ticks and shallow; d 100 is 20 and deep, unless the snapshot
    // was applied, which brings it here at any depth.
    if (applied || l >= live || !d || d >= live || live - d <= 8) {
        // Agreement, resolved tick, hash confirmation and pin all step back together, so none of
        // them still vouches for the refused load.
        if (agreed.valid && agreed.through >= l) agreed.through = agreed.span_lo = d;
        vlox_rb_demote_resolved_through(bind.rb, d);
        kyt_hc_prime_after(bind.slots.hash_confirm, d);
        if (pin.valid && pin.tick >= l) rb_free_pin();
        episode.baseline_matched = 0;
        uint32_t realign = 0, ticks = 0, wire = 0;
        // Without a snapshot at d nobody can be told to realign there. The abort carries no tick,
        // and a cooldown of 24 ticks holds off the next rewind.
        if (!d || !kyt_snap_ring_has(bind.snaps, d)) {
            abort_with(1, 0, reason);
            // Nothing was rolled back here and the load is not behind the live tick, so the peer
            // is given d as its realign tick while this machine stays where it is.
            ticks = 24;
        } else if (!applied && !(l < live)) {
            abort_with(0, d, reason);
            wire = d;
        } else {
            uint32_t abort_class = 0;
            // Both machines are to go to the same tick, so the hole is stepped over before the
            // tick goes into the abort.
            realign = realign_past_hole(d, live, &abort_class);
            abort_with(abort_class, realign, reason);
            wire = realign;
            // A class other than 0 means no usable snapshot was found, so the local realign is
            // dropped and the cooldown takes its place.
            if (abort_class) ticks = 24, realign = 0;
        }
        if (realign) {
            rb_log("psxtovrel: rb NACK realign (%s) demote=%u realign=%u live_was=%u load=%u",
                   applied ? "snap was applied" : "live past refused load", d, realign, live, l);
            schedule_live_realign(realign, reason);
        } else {
            rb_log(
                "psxtovrel: rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied — no local "
                "rewind)",
                d, wire, live);
        }
        return cooldown(live, ticks, reason);
    }
    // The load is at least 1 here, because a load of 0 leaves d at 0 and takes the branch above,
    // so l - 1 cannot wrap.
    uint32_t n = newest_snap_at_or_below(l - 1);
    if (!n) n = l - 1;
    if (agreed.valid && agreed.through >= l) agreed.through = agreed.span_lo = n;
    if (f) {
        // The peer's resolved tick is only lowered to its stated frontier or set when empty, and
        // its wait starts over under the sticky gate.
        if (!agreed.peer_resolved_through || agreed.peer_resolved_through > f) agreed.peer_resolved_through = f;
        agreed.peer_resolved_wait_t0_ms = 0;
        agreed.peer_resolved_gate_expired = 0;
        agreed.past_frontier_sticky = 1;
        vlox_rb_demote_resolved_through(bind.rb, f);
    }
    if (pin.valid && pin.tick >= l) rb_free_pin();
    episode.baseline_matched = 0;
    abort_with(1, 0, reason);
    rb_log(
        "psxtovrel: rb NACK keep-live deep frontier=%u soft_agreed=%u live=%u load=%u (no demote Live; sticky peer "
        "gate)",
        f, n, live, l);
    cooldown(live, 0, reason);
}

// The refused episode corrected a tick this machine already ran on a wrong
// input. Unless the NACK's realign runs that tick again, the machine keeps
// the wrong state (the input is in the history now, so no later
// reconciliation sees a misprediction there): the correction is retried. A
// heal is not: the host's fork recovery begins it again.
void on_nack(uint32_t epoch, uint32_t l, uint32_t f) {
    const RbBinding &bind = rb_binding();
    // A NACK is for the machine that began the episode; a follower, or one whose episode has
    // another epoch, ignores it.
    if (!ours(epoch) || vlox_rb_is_from_peer_notify(bind.rb)) return;
    if (f && !rb_peer_tick_plausible(f, 4, "NACK frontier")) return;
    // Mismatch, seat and heal flag are read first, because act_on_nack aborts the episode they
    // belong to and may begin another.
    const uint32_t mismatch = vlox_rb_get_mismatch_tick(bind.rb);
    const int seat = vlox_rb_get_corrected_slot(bind.rb);
    const bool heal = rb_heal().kf != 0;
    act_on_nack(l, f);
    // The sim tick is read anew here. If it is at or below the mismatch, that tick is still to be
    // run and needs no retry.
    if (heal || !mismatch || seat < 0 || mismatch >= rb_sim_tick()) return;
    char why[48];
    std::snprintf(why, sizeof why, "peer follow NACK load=%u", l);
    psx_netplay_retry_correction(mismatch, seat, why);
}

void peer_abort_cooldown(uint32_t abort_class, uint32_t live, const char *reason, bool count_streak) {
    RbAborts &aborts = rb_aborts();
    if (abort_class == 0) {
        aborts.bl_mismatch_streak = 0;
        return cooldown(live, 0, reason);
    }
    // A first class 2 abort starts the streak at 2, any other adds one. It is updated before
    // rb_abort_cooldown is asked for the length.
    if (count_streak)
        aborts.bl_mismatch_streak =
            abort_class == 2 && aborts.bl_mismatch_streak == 0 ? 2 : aborts.bl_mismatch_streak + 1;
    cooldown(live, rb_abort_cooldown(abort_class), reason);
}

void on_abort(uint32_t epoch, uint32_t abort_class, uint32_t r) {
    RbAborts &aborts = rb_aborts();
    // A repeat of an ABORT handled already counts only for the episode that
    // is still open here: one followed after its ABORT came (its BEGIN was
    // late) hears it again from the beginner, which answers its baselines so.
    if (aborts.peer_last_epoch == int64_t(epoch) && !ours(epoch)) return;
    if (aborts.peer_last_epoch != int64_t(epoch)) {
        // Keeps the last eight epochs aborted by a peer; the ninth overwrites the first.
        aborts.aborted_by_peer[aborts.aborted_by_peer_next] = epoch;
        aborts.aborted_by_peer_next = (aborts.aborted_by_peer_next + 1) % 8;
    }
    aborts.peer_last_epoch = epoch;
    const uint32_t live = rb_sim_tick();
    // An implausible realign tick is dropped but the abort itself still counts, since ignoring it
    // would leave this machine in an episode its peer has left.
    if (r && !rb_peer_tick_plausible(r, 5, "ABORT realign")) r = 0;
    char text[64];
    if (ours(epoch)) {
        std::snprintf(text, sizeof text, "peer abort epoch=%u class=%u", epoch, abort_class);
        const RbAbortReason reason = rb_reason(RbAbortKind::other, 0, text);
        // Whether the snapshot was applied, and the fallback tip, are taken before abort_episode
        // ends the episode.
        const bool applied = rb_episode().snap_applied != 0;
        uint32_t picked = 0;
        const bool found = pick_realign_tip(&picked);
        // Raised only around this one call, so abort_episode can tell a peer's abort from one
        // decided here.
        aborts.from_peer = 1;
        abort_episode(text);
        aborts.from_peer = 0;
        // The peer's tick goes first, so that both land on the same one. The tip picked here is
        // used only when that is not honored and the state had been rolled back.
        if (!honor_peer_abort_realign(r, applied, reason) && applied && found) schedule_live_realign(picked, text);
        return peer_abort_cooldown(abort_class, live, text, true);
    }
    std::snprintf(text, sizeof text, "peer abort (idle) epoch=%u class=%u", epoch, abort_class);
    // A BEGIN of the aborted episode waiting for this machine's own to end
    // goes with it: followed later, its beginner no longer answered, and the
    // baseline exchange waited for good.
    RbStash &stash = rb_stash();
    if (stash.begin_valid && stash.begin_epoch == epoch) {
        stash.begin_valid = 0;
        rb_log("psxtovrel: rb BEGIN stash dropped epoch=%u (its beginner aborted it)", epoch);
    }
    if (r && honor_peer_abort_realign(r, 0, rb_reason(RbAbortKind::other, 0, text)))
        return peer_abort_cooldown(abort_class, live, text, false);
    // With no episode open and no realign honored, only classes 2 and 3 bring a cooldown; any
    // other leaves the present one as it is.
    if (abort_class == 2 || abort_class == 3) cooldown(live, rb_abort_cooldown(abort_class), text);
}

void drain_syncs(VLoxSession *session) {
    uint32_t epoch = 0, a = 0, b = 0;
    int32_t c = 0;
    uint8_t seat = 0, kind = 0, flags = 0;
    // The words a, b and c change meaning with the kind. BEGIN carries mismatch, load and target,
    // COMMIT the tip in b, NACK the load in b and the frontier in c, ABORT the class in a and the
    // realign tick in b.
    while (vlox_session_take_rb_sync(session, &epoch, &a, &b, &c, &seat, &kind, &flags)) {
        // Any kind but these three is a BEGIN.
        switch (RbSync(kind)) {
            case RbSync::commit: on_commit(epoch, b); break;
            case RbSync::nack: on_nack(epoch, b, uint32_t(c)); break;
            case RbSync::abort: on_abort(epoch, a, b); break;
            default: begin_follower(epoch, a, b, uint32_t(c), seat, flags); break;
        }
    }
}

void stash_seal_rows(uint32_t epoch, uint32_t base, uint32_t target, uint8_t seat, uint32_t start,
                     const KytInputRow *rows, uint32_t count) {
    RbStash &stash = rb_stash();
    // The first free slot is used. With all of them taken the last is overwritten, so the earlier
    // ones survive and the newest arrival replaces the one before it.
    int slot = kRbSealStash - 1;
    for (int i = 0; i < kRbSealStash; i++)
        if (!stash.seal_rows[i].used) {
            slot = i;
            break;
        }
    RbSealStash &st = stash.seal_rows[slot];
    st.used = 1;
    st.epoch = epoch;
    st.seal_base = base;
    st.target = target;
    st.seat = seat;
    st.start = start;
    // A stash entry holds 24 rows, while the drain's buffer holds 64: of 30 rows the first 24 are
    // kept.
    st.count = uint16_t(count < 24 ? count : 24);
    for (uint32_t i = 0; i < st.count; i++) st.rows[i] = rows[i];
    if (!stash.seal_rows_logged) {
        stash.seal_rows_logged = 1;
        rb_log("psxtovrel: rb seal_rows stashed epoch=%u slot=%u row_begin=%u n=%u (episode not active yet)", epoch,
               seat, start, st.count);
    }
}

void drain_seal_rows(VLoxSession *session) {
    const RbBinding &bind = rb_binding();
    RbLogLimits &logs = rb_logs();
    uint32_t epoch = 0, base = 0, target = 0, start = 0, count = 0;
    uint8_t seat = 0, sender = 0;
    KytInputRow rows[64];
    while (vlox_session_take_rb_seal_rows(session, &epoch, &base, &target, &seat, &start, rows, &count, &sender)) {
        const int local = bind.slots.local_seat ? *bind.slots.local_seat : 0;
        if (seat != sender || seat == local) {
            // Logged once per epoch, so a peer that repeats refused rows does not flood the log.
            if (!(logs.seal_refused_logged && logs.seal_refused_epoch == epoch)) {
                logs.seal_refused_logged = 1;
                logs.seal_refused_epoch = epoch;
                rb_log(
                    "psxtovrel: rb seal_rows REFUSED epoch=%u slot=%u sender=%u (rows only for the sender's own "
                    "seat)",
                    epoch, seat, sender);
            }
            continue;
        }
        if (ours(epoch)) {
            vlox_rb_apply_peer_seal_rows(bind.rb, epoch, base, target, seat, start, rows, count);
            // The rows that complete the seal move the episode on at once. The phase test keeps
            // later copies from entering the baseline phase again.
            if (vlox_rb_get_phase(bind.rb) == VLOX_RB_SEAL && vlox_rb_all_peer_seal_rows_complete(bind.rb))
                enter_awaiting_baseline();
        } else {
            stash_seal_rows(epoch, base, target, seat, start, rows, count);
        }
    }
}

// A peer's baseline of an episode this machine began and aborted: the peer
// followed it late (its BEGIN came out of the peer's stash after the
// episode's end here, or this machine's ABORT was lost) and waits for
// baselines that will not come. It hears the ABORT again, at most every
// 200 ms. (Late copies of a committed episode's baselines get none.)
void answer_ended_episode(VLoxSession *session, uint32_t epoch) {
    RbAborts &aborts = rb_aborts();
    bool aborted = false;
    // Zero marks an empty entry, so epoch 0 matches nothing.
    for (uint32_t e : aborts.aborted_own) aborted = aborted || (e && e == epoch);
    if (!aborted) return;
    const uint64_t now = rb_now_ms();
    // The limit holds per epoch: a baseline of another ended epoch is answered immediately.
    if (aborts.ended_answer_epoch == int64_t(epoch) && !older_than(aborts.ended_answer_ms, 200)) return;
    if (aborts.ended_answer_epoch != int64_t(epoch))
        rb_log("psxtovrel: rb baseline of ended epoch=%u \u2014 ABORT sent again", epoch);
    aborts.ended_answer_epoch = epoch;
    // A stamp of 0 would read as old in older_than and defeat the limit, so 1 is stored instead.
    aborts.ended_answer_ms = now ? now : 1;
    for (int i = 0; i < 3; i++) rb_send_sync(session, RbSync::abort, epoch, 0, 0, 0, 0, 0);
}

void drain_baselines(VLoxSession *session) {
    RbStash &stash = rb_stash();
    uint32_t epoch = 0, load = 0, core = 0, ready = 0, av = 0, ext = 0;
    uint8_t seat = 0;
    while (vlox_session_take_rb_baseline_from(session, &seat, &epoch, &load, &core, &ready, &av, &ext)) {
        // Also keeps the seat inside the peer array before it is used as an index below.
        if (!rb_is_peer_seat(seat)) continue;
        if (ours(epoch)) {
            accept_peer_baseline(seat, epoch, load, core, ready, av, ext);
            continue;
        }
        answer_ended_episode(session, epoch);
        // One entry per seat, so a newer baseline replaces the older one, whatever its epoch.
        stash.baselines[seat] = RbBaselineStash{1, epoch, load, core, ready, av, ext};
        if (!stash.baselines_logged) {
            stash.baselines_logged = 1;
            rb_log("psxtovrel: rb baseline stashed epoch=%u load=%u dig=%08x (episode not active yet)", epoch, load,
                   core);
        }
    }
}

void drain_posts(VLoxSession *session) {
    const RbBinding &bind = rb_binding();
    RbHandshake &handshake = rb_handshake();
    RbStats &stats = rb_stats();
    uint32_t epoch = 0, tip = 0, core = 0, av = 0;
    uint8_t flag = 0, seat = 0;
    while (vlox_session_take_rb_post_from(session, &seat, &epoch, &tip, &core, &av, &flag)) {
        // Unlike seal rows and baselines, a post that comes outside the verify phase is dropped
        // and not stashed. A machine in verify_phase sends its own again on each pump while it
        // waits.
        if (!rb_is_peer_seat(seat) || !ours(epoch) || vlox_rb_get_phase(bind.rb) != VLOX_RB_VERIFY) continue;
        const uint32_t target = vlox_rb_get_target_tick(bind.rb);
        if (tip != target) {
            if (rb_once(RbOnce::post_stale, target))
                rb_log("psxtovrel: rb post ignore stale tip=%u (episode tip=%u dig_m=%08x)", tip, target, core);
            continue;
        }
        RbPeerExchange &p = handshake.peers[seat];
        // Must be read before post_ok is set below, or no post would count as the first.
        const bool first = !rb_any_peer_post();
        p.post_ok = 1;
        p.post_digest = core;
        p.post_av = av;
        // The post is kept, but until this machine has sent its own there is nothing to compare it
        // with and no wait to time.
        if (!handshake.local_post_sent) continue;
        if (first && handshake.verify_wait_ms) {
            const uint64_t now = rb_now_ms();
            if (now >= handshake.verify_wait_ms && now - handshake.verify_wait_ms <= kRttMaxMs) {
                const uint32_t sample = uint32_t(now - handshake.verify_wait_ms);
                // The first sample is taken whole, later ones weigh a quarter: an average of 40 ms
                // and a sample of 80 give (80 + 120) / 4 = 50.
                stats.rtt_ema_ms = stats.rtt_sampled ? (sample + 3 * stats.rtt_ema_ms) / 4 : sample;
                stats.rtt_sampled = 1;
            }
        }
        rb_compare_posts();
    }
}

// The pump repeats a refusal once per call, up to 24 times, and then lets it go, so a lost NACK
// does not leave the beginner waiting in its seal.
void resend_nack() {
    RbFollowNack &nack = rb_nack();
    if (!nack.pending) return;
    if (nack.sends < kNackSends) {
        send_follow_nack(nack.epoch, nack.mismatch, nack.load, nack.frontier, nack.slot, false);
        nack.sends++;
    }
    if (nack.sends >= kNackSends) nack.pending = 0;
}

void replay_phase() {
    const RbHandshake &handshake = rb_handshake();
    // The replay may have begun here before the other side knows it can. The follower repeats its
    // ready flag and the beginner its baseline until the peers are ready, and both stop once the
    // own post is sent.
    if (handshake.local_baseline_sent && !handshake.local_post_sent) {
        if (vlox_rb_is_from_peer_notify(rb_binding().rb))
            rb_baseline_ready_burst();
        else if (!rb_peers_ready())
            rb_baseline_burst(0);
    }
    psx_netplay_rb_poll_replay_stall();
}

void verify_phase() {
    const RbBinding &bind = rb_binding();
    RbHandshake &handshake = rb_handshake();
    if (!handshake.local_post_sent || rb_all_peer_posts()) return;
    // An abandoned tip extension leaves nothing to verify, so it is tried before another post goes
    // out.
    if (maybe_abandon_tip_extend()) return;
    if (!handshake.verify_wait_logged) {
        handshake.verify_wait_logged = 1;
        rb_log("psxtovrel: rb verify wait peer POST core=%08x", handshake.post_digest);
    }
    // Sent on every pump while a peer's post is missing, not just once, because a single lost one
    // would hold up the commit.
    vlox_session_send_rb_post(rb_session(), vlox_rb_get_epoch_id(bind.rb), vlox_rb_get_target_tick(bind.rb),
                              handshake.post_digest, handshake.post_av, 1);
    // The clock starts at the first pump that waits, and drain_posts takes its round trip sample
    // from the same stamp.
    if (!handshake.verify_wait_ms) {
        handshake.verify_wait_ms = rb_now_ms();
        return;
    }
    if (rb_now_ms() - handshake.verify_wait_ms > kVerifyTimeoutMs) abort_episode_realign(rb_reason_verify_timeout());
}

// Aborts an episode that stayed in the baseline phase too long.
void poll_baseline_stuck(VLoxSession *session) {
    // Kept between calls: the episode being watched, when its wait began, and when it was last
    // looked at.
    static uint32_t epoch;
    static uint64_t since, last;
    const uint64_t now = rb_now_ms();
    const uint32_t e = vlox_rb_get_epoch_id(rb_binding().rb);
    VLoxSessionStats stats{};
    vlox_session_get_stats(session, &stats);
    // A pump away from the phase (a re-replay goes through it again) starts over.
    const bool away = !last || last > now || now - last > 500;
    last = now;
    // The wait starts over for a new epoch, after a gap of more than 500 ms, on an unset or future
    // stamp, and while a keyframe is still being transferred, so a long transfer is not taken for
    // a stall.
    if (e != epoch || away || !since || since > now || (rb_keyframe().episode && stats.transfer_active)) {
        epoch = e;
        since = now ? now : 1;
        return;
    }
    if (now - since > kBaselineStuckMs) {
        // Cleared so that the next call starts a fresh wait and does not abort again on the old
        // one.
        since = 0;
        abort_episode("baseline stuck (no handshake progress)");
    }
}

}  // namespace

void maybe_rexmit_begin() {
    const RbBinding &bind = rb_binding();
    RbHandshake &handshake = rb_handshake();
    // Only the beginner repeats BEGIN, and only until every peer's baseline is in, which shows
    // that they followed.
    if (!psx_netplay_rb_active() || vlox_rb_is_from_peer_notify(bind.rb) || rb_all_peer_baselines()) return;
    const uint32_t phase = vlox_rb_get_phase(bind.rb);
    if (phase != VLOX_RB_SEAL && phase != VLOX_RB_BASELINE) return;
    const uint64_t now = rb_now_ms();
    // A stamp later than now is disregarded, so a clock that stepped back cannot block the
    // resends.
    if (handshake.last_begin_rexmit_ms && handshake.last_begin_rexmit_ms <= now &&
        now - handshake.last_begin_rexmit_ms < kResendMs)
        return;
    // The counter goes up with each send, but the log line is written once, at the second.
    if (handshake.begin_rexmits++ >= 1 && !handshake.begin_rexmit_logged) {
        handshake.begin_rexmit_logged = 1;
        rb_log("psxtovrel: rb BEGIN rexmit epoch=%u load=%u target=%u", vlox_rb_get_epoch_id(bind.rb),
               vlox_rb_get_load_tick(bind.rb), vlox_rb_get_target_tick(bind.rb));
    }
    const int corr = vlox_rb_get_corrected_slot(bind.rb);
    // The wire seat is unsigned, so a missing corrected seat, which is negative here, goes out as
    // 0.
    rb_send_sync(rb_session(), RbSync::begin, vlox_rb_get_epoch_id(bind.rb), vlox_rb_get_mismatch_tick(bind.rb),
                 vlox_rb_get_load_tick(bind.rb), int32_t(vlox_rb_get_target_tick(bind.rb)),
                 uint8_t(corr < 0 ? 0 : corr), rb_begin_flags(vlox_rb_get_corr_flags(bind.rb) & 1));
    handshake.last_begin_rexmit_ms = now ? now : 1;
}

void psx_netplay_rb_poll_replay_stall() {
    const RbEpisode &episode = rb_episode();
    // A progress stamp of 0 means the clock has not been started, and no stall is counted.
    if (!psx_netplay_rb_active() || vlox_rb_get_phase(rb_binding().rb) != VLOX_RB_REPLAY || !episode.replay_progress_ms)
        return;
    const uint64_t now = rb_now_ms();
    if (now > episode.replay_progress_ms && now - episode.replay_progress_ms > kReplayStallMs)
        abort_episode("replay stall (no finish_frame after resume)");
}

void psx_netplay_rb_pump() {
    const RbBinding &bind = rb_binding();
    const RbHandshake &handshake = rb_handshake();
    const RbAgreement &agreed = rb_agreed();
    VLoxSession *session = rb_session();
    if (!bind.bound || !session || !bind.rb) return;
    rb_media_kf_host_step();
    rb_platform_kf_stream_step();
    apply_pending_peer_resolved();
    if (bind.slots.hash_confirm) kyt_hc_heal_stale_gap(bind.slots.hash_confirm);
    advance_agreed_watermark_from_hc();
    // While the peer's resolved tick lags behind what was advertised here, the advert is repeated
    // once the last one is more than 99 ms old, which makes up for a lost message.
    if (agreed.local_advertised_through && agreed.peer_resolved_through < agreed.local_advertised_through &&
        older_than(agreed.peer_resolved_hb_last_ms, kResolvedHeartbeatMs))
        advertise_agreed_resolved(agreed.local_advertised_through);
    // Syncs go first: a BEGIN taken here can open its episode before the seal rows, baselines and
    // posts that belong to it are drained, so they are applied directly. An ABORT likewise closes
    // its episode before they are read.
    drain_syncs(session);
    drain_seal_rows(session);
    drain_baselines(session);
    drain_posts(session);
    resend_nack();
    // Read after the drains, which may have opened, advanced or aborted an episode. One branch
    // runs per call, so a phase entered inside it is handled by the next pump.
    const bool active = psx_netplay_rb_active();
    const uint32_t phase = vlox_rb_get_phase(bind.rb);
    if (active && phase == VLOX_RB_SEAL) {
        export_local_seals();
        maybe_rexmit_begin();
        const uint64_t now = rb_now_ms();
        if (handshake.seal_wait_ms && handshake.seal_wait_ms <= now && now - handshake.seal_wait_ms >= kSealTimeoutMs)
            abort_episode("seal timeout (peer missing snap / NACK lost)");
    } else if (active && phase == VLOX_RB_BASELINE) {
        // Baselines that came before the episode was active are applied first, as
        // maybe_enter_replay needs them.
        apply_stashed_baseline();
        maybe_send_baseline();
        maybe_enter_replay();
        // Asked again because the calls above may have entered the replay or ended the episode;
        // only one still in this phase counts as stuck.
        if (psx_netplay_rb_active() && vlox_rb_get_phase(bind.rb) == VLOX_RB_BASELINE) poll_baseline_stuck(session);
    } else if (!active) {
        // A BEGIN that came during another episode is followed only now that none is active.
        apply_stashed_begin();
    } else if (phase == VLOX_RB_REPLAY) {
        replay_phase();
    } else if (phase == VLOX_RB_VERIFY) {
        verify_phase();
    } else if (phase == VLOX_RB_COMMIT) {
        tip_hold_release();
    }
}
