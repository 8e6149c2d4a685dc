// The replay of a rollback episode: its start once both machines loaded the
// same baseline and are ready, the admission of one replayed tick per guest
// frame, and the end of each replayed frame.
#include <cstdio>

#include "netplay/transport/vlox_session.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/blob/state_digests.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_cost.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/rollback/psx_netplay_rb_realign.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/vlox/vlox_rollback.h"

namespace {

constexpr uint64_t kSealWaitLogMs = 500;

bool older_than(uint64_t t0, uint64_t ms) {
    const uint64_t now = rb_now_ms();
    // A stamp of 0 and one later than the present clock both count as old, so a clock that stepped
    // back can't keep a wait from ending.
    return !t0 || t0 > now || now - t0 >= ms;
}

// Once per episode, half a second after the local baseline went out.
void log_seal_wait() {
    const RbBinding &bind = rb_binding();
    RbHandshake &handshake = rb_handshake();
    // The stamp is tested for 0 here because older_than takes 0 as old, and the line would
    // otherwise be logged before the baseline was sent.
    if (handshake.seal_wait_logged || !handshake.baseline_handshake_ms ||
        !older_than(handshake.baseline_handshake_ms, kSealWaitLogMs))
        return;
    handshake.seal_wait_logged = 1;
    char seats[64] = "";
    int used = 0;
    const int local = bind.slots.local_seat ? *bind.slots.local_seat : 0;
    // Stopping once more than 51 characters are used leaves at least 13 bytes for an entry. A
    // one-digit seat takes 8 plus the terminator, so seven peers fit and the length stays inside
    // the buffer.
    for (int seat = 0; seat < int(bind.rb->config.seat_count) && used <= 51; seat++) {
        if (seat == local) continue;
        used += std::snprintf(seats + used, sizeof seats - size_t(used), " slot%d=%u", seat,
                              vlox_rb_peer_seal_rows_complete(bind.rb, seat) ? 1u : 0u);
    }
    rb_log("psxtovrel: rb waiting peer seal rows base=%u span=%u%s", vlox_rb_get_seal_base_tick(bind.rb),
           vlox_rb_get_seal_span(bind.rb), seats);
}

// A peer's baseline equal to this machine's, or the abort that a difference
// calls for (false).
bool baseline_matches(int seat, const RbPeerExchange &p) {
    const RbHandshake &handshake = rb_handshake();
    char slot[16];
    std::snprintf(slot, sizeof slot, " slot=%d", seat);
    // The digests are compared in the order core, av, aux, and the first difference decides the
    // reason. Each branch has already aborted the episode when false comes back, so the caller
    // must not go on with it.
    if (handshake.local_baseline_digest != p.baseline_digest) {
        abort_episode_realign(rb_reason_baseline("core", handshake.local_baseline_digest, p.baseline_digest, slot));
    } else if (handshake.local_baseline_av != p.baseline_av) {
        abort_episode_realign(rb_reason_baseline("av", handshake.local_baseline_av, p.baseline_av, slot));
    } else if (handshake.local_baseline_aux != p.baseline_aux) {
        char detail[96];
        // The part digests are read now and serve only the log text. The comparison itself used
        // the combined value taken when the baseline was made.
        std::snprintf(detail, sizeof detail, "%s (aux=%08x cd=%08x spad=%08x dma=%08x sio=%08x)", slot,
                      netplay_aux_digest().value, netplay_cdrom_digest().value, netplay_spad_digest(),
                      netplay_dma_digest().value, netplay_sio_digest().value);
        abort_episode_realign(rb_reason_baseline("ext", handshake.local_baseline_aux, p.baseline_aux, detail));
    } else {
        return true;
    }
    return false;
}

// Every peer's baseline equal to this machine's; the first that differs aborts.
bool baselines_match() {
    // Stops at the first peer that differs. Going on could abort a second time for an episode that
    // has already ended.
    for (int seat = 0; seat < kRbSeats; seat++)
        if (rb_is_peer_seat(seat) && !baseline_matches(seat, rb_handshake().peers[seat])) return false;
    return true;
}

// Whether the peer is ready; past the budget the episode is aborted.
bool peer_ready() {
    const RbBinding &bind = rb_binding();
    RbHandshake &handshake = rb_handshake();
    // A light tip doesn't wait for an answer, but the ready burst still goes out: a peer that
    // didn't take this path would otherwise wait for it until its budget ran out.
    if (vlox_rb_recommend_light_tip(bind.rb)) {
        rb_mark_peers_ready();
        rb_baseline_ready_burst();
        rb_log("psxtovrel: rb light-tip skip wait load=%u target=%u (still emitted ready/GO for asymmetric peer)",
               vlox_rb_get_load_tick(bind.rb), vlox_rb_get_target_tick(bind.rb));
        return true;
    }
    const bool follower = vlox_rb_is_from_peer_notify(bind.rb);
    // The follower repeats its ready on each call until the initiator's GO arrives, so one lost
    // message doesn't stall the start. The initiator in turn repeats its baseline below while it
    // has no ready from the peers.
    if (follower) rb_baseline_ready_burst();
    if (rb_peers_ready()) {
        if (!follower) rb_baseline_ready_burst();  // the GO
        return true;
    }
    if (!follower) rb_baseline_burst(0);
    // Starts the clock if sending the baseline did not. Left at 0, the waited time would be the
    // whole clock value and the first check would time out.
    if (!handshake.baseline_handshake_ms) handshake.baseline_handshake_ms = rb_now_ms();
    const uint32_t budget = rb_ready_budget_ms(rb_stats().rtt_ema_ms);
    const uint64_t waited = rb_now_ms() - handshake.baseline_handshake_ms;
    // The wait is spread over calls: false here means try again on a later frame. Only when the
    // budget is used up does the episode abort, with a text that names the side that stayed
    // silent.
    if (waited < budget) return false;
    if (!handshake.ready_timeout_logged) {
        handshake.ready_timeout_logged = 1;
        rb_log("psxtovrel: rb ready timeout — abort (%s) waited=%ums budget=%u",
               follower ? "no initiator GO" : "no peer ready-ACK", unsigned(waited), budget);
    }
    abort_episode_realign(
        rb_reason(RbAbortKind::other, 0,
                  follower ? "ready timeout (initiator never sent GO)" : "ready timeout (peer never ACK'd baseline)"));
    return false;
}

void start_replay() {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    const RbPending &pending = rb_pending();
    RbHandshake &handshake = rb_handshake();
    const uint32_t l = vlox_rb_get_load_tick(bind.rb), t = vlox_rb_get_target_tick(bind.rb);
    kyt_hc_prime_after(bind.slots.hash_confirm, l);
    rb_episode_cost_start();
    // Set before the branches below, so that enter_verify_at_tip and the tick arming run with the
    // replay phase in place. The posts are cleared next, since results of an earlier run of the
    // span must not count for this one.
    vlox_rb_set_phase(bind.rb, VLOX_RB_REPLAY);
    handshake.local_post_sent = 0;
    rb_clear_peer_posts();
    const int follower = vlox_rb_is_from_peer_notify(bind.rb) ? 1 : 0;
    // Nothing to replay when the target is the load itself. The verify runs at once unless the
    // guest still has to resume at the loaded snapshot; then a flag leaves it to the resume flush.
    if (t <= l) {
        vlox_session_set_sim_tick(rb_session(), l);
        episode.needs_advance = 0;
        rb_log("psxtovrel: rb replay empty span load=target=%u (resume_pending=%d peer_ready=%d follower=%d)", l,
               pending.resume_valid, rb_peers_ready() ? 1 : 0, follower);
        if (!pending.resume_valid) return enter_verify_at_tip(l);
        episode.empty_span_verify_pending = 1;
        rb_log("psxtovrel: rb empty span defer verify (flush_resume will POST)");
        return;
    }
    // The snapshot already holds the state at the load tick, so the replay starts one later. With
    // load 100 and target 103 the replayed ticks are 101, 102 and 103.
    vlox_session_set_sim_tick(rb_session(), l + 1);
    arm_replay_tick(l + 1);
    rb_log("psxtovrel: rb replay %u..%u (first_arm=%u resume_pending=%d peer_ready=%d follower=%d hc_primed_after=%u)",
           l, t, l + 1, pending.resume_valid, rb_peers_ready() ? 1 : 0, follower, l);
}

// True from the arming of a replay tick until finish_frame clears the flag. It is what allows one
// guest frame to run.
bool armed() { return rb_episode().needs_advance != 0; }

}  // namespace

uint32_t rb_ready_budget_ms(uint32_t rtt_ms) {
    // Ten round trips, held between 4 and 12 seconds: 300 ms gives 4000, 800 ms gives 8000 and
    // 2000 ms gives 12000. The product is 64-bit so that a huge estimate can't wrap to a short
    // budget.
    if (rtt_ms <= 3) return 4000;
    const uint64_t b = uint64_t(rtt_ms) * 10;
    return b < 4000 ? 4000 : b > 12000 ? 12000 : uint32_t(b);
}

void maybe_enter_replay() {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    // Once replaying, a late copy of the peer's baseline (they come in bursts)
    // must not start the replay again: it would set the sim tick back to the
    // load's without loading it, in verify or in the tip hold as well.
    if (!bind.bound || !rb_session() || !bind.rb || !episode.snap_applied || !rb_handshake().local_baseline_sent ||
        !rb_all_peer_baselines() || vlox_rb_get_phase(bind.rb) >= VLOX_RB_REPLAY)
        return;
    // Replay needs the peers' sealed inputs for the span, so it doesn't start on matching
    // baselines alone. The call returns and is repeated on a later frame.
    if (!vlox_rb_all_peer_seal_rows_complete(bind.rb)) return log_seal_wait();
    // While the peers aren't ready this runs again on each call, comparing the same digests. A
    // mismatch has aborted the episode by the time it returns.
    if (vlox_rb_get_phase(bind.rb) == VLOX_RB_BASELINE) {
        if (!baselines_match()) return;
        episode.baseline_matched = 1;
        episode.load_tick = vlox_rb_get_load_tick(bind.rb);
    }
    if (peer_ready()) start_replay();
}

// Returns 1 only when the guest may run one replay tick now. A return of 0 covers waiting, a load
// just applied and no episode at all, and the replay moves no further in that frame.
int psx_netplay_rb_try_admit() {
    const RbBinding &bind = rb_binding();
    const RbPending &pending = rb_pending();
    RbLogLimits &logs = rb_logs();
    const bool active = bind.rb && vlox_rb_is_active(bind.rb);
    // A live realign, or a load left over without an episode, is applied first and takes this call
    // for itself, so no replay tick is admitted beside it.
    if (pending.live_realign || (pending.load_valid && !active)) {
        try_apply_pending_load(rb_cpu());
        return 0;
    }
    if (!bind.rb || !rb_session() || !active || pending.resume_valid) return 0;
    const uint32_t phase = vlox_rb_get_phase(bind.rb);
    if (phase == VLOX_RB_SEAL) return 0;
    if (phase == VLOX_RB_BASELINE) {
        // The order matters: the snapshot has to be in the machine before its baseline is sent,
        // and the baseline has to be out before maybe_enter_replay will go on. The phase is read
        // again afterwards because that call may have started the replay or aborted.
        try_apply_pending_load(rb_cpu());
        maybe_send_baseline();
        maybe_enter_replay();
        return vlox_rb_get_phase(bind.rb) == VLOX_RB_REPLAY && armed() && !pending.resume_valid;
    }
    if (phase != VLOX_RB_REPLAY) return 0;
    // A load can also be waiting during the replay, when a longer tip makes the span run again
    // from an earlier snapshot. The frame is admitted only if a tick is armed after it.
    if (pending.load_valid && !rb_episode().snap_applied) {
        try_apply_pending_load(rb_cpu());
        return armed();
    }
    if (pending.resume_valid) return 0;
    // No tick is armed when finish_frame found the next tick's rows not ready. They are checked
    // again here on each call, and the tick is armed as soon as they are.
    if (!armed()) {
        const uint32_t sim = rb_sim_tick();
        // Past the target there is nothing left to admit. It is logged once and may be logged
        // again after the next admitted tick.
        if (sim > vlox_rb_get_target_tick(bind.rb)) {
            if (!logs.admit_stall_logged) {
                logs.admit_stall_logged = 1;
                rb_log("psxtovrel: rb try_admit stall sim=%u > target=%u (phase=Replay)", sim,
                       vlox_rb_get_target_tick(bind.rb));
            }
            return 0;
        }
        if (!rb_arm_rows_ready(sim)) return 0;
        arm_replay_tick(sim);
    }
    logs.admit_stall_logged = 0;
    return 1;
}

void psx_netplay_rb_finish_frame() {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    const RbPending &pending = rb_pending();
    VLoxSession *session = rb_session();
    // Frames that ran outside a replay, or without an armed tick, are ignored, so the session
    // advances once for each admitted tick.
    if (!bind.bound || !session || !bind.rb || vlox_rb_get_phase(bind.rb) != VLOX_RB_REPLAY || !armed()) return;
    psx_scheduler_top_level_resume_clear();
    const uint32_t sim = rb_sim_tick();
    episode.replay_progress_ms = rb_now_ms();
    rb_log("psxtovrel: rb finish_frame sim=%u target=%u", sim, vlox_rb_get_target_tick(bind.rb));
    // A re-replay scheduled while this frame ran loads an earlier snapshot
    // and runs the span again, so the frame's work goes with the load. Were
    // it verified here, the episode committed first and the load came after,
    // setting the live machine back under a later tick.
    if (rb_tip_extend().rereplay && pending.load_valid && !episode.snap_applied) {
        episode.needs_advance = 0;
        rb_log("psxtovrel: rb finish_frame sim=%u dropped (re-replay from %u pending)", sim, pending.load_tick);
        return;
    }
    log_resim_tick_audit(sim, "fin");
    // The snapshot for this tick is requested and then polled while the machine still stands at
    // the frame's end, before the session moves on. If no resume PC suits or the poll doesn't take
    // it, the request stays a request.
    psx_netplay_rb_request_snap(sim);
    if (CPUState *cpu = rb_cpu()) {
        const uint32_t pc = pick_snap_resume_pc(cpu, 0);
        if (bind.snaps) psx_netplay_rb_poll(cpu, pc);
    }
    vlox_session_advance(session);
    // Cleared before the next tick is considered, so that a tick whose rows are missing isn't
    // admitted on the flag of the one just finished.
    episode.needs_advance = 0;
    psx_netplay_rb_ownership_step();
    // Read after the ownership step, so a target changed by it is the one used. With target 103,
    // finishing 101 goes on to 102, and finishing 103 enters the verify.
    const uint32_t target = vlox_rb_get_target_tick(bind.rb);
    if (sim >= target) return enter_verify_at_tip(sim);
    if (vlox_rb_get_phase(bind.rb) != VLOX_RB_REPLAY || target < sim + 1) return;
    vlox_session_set_sim_tick(session, sim + 1);
    // Without final rows the sim tick still moves on, but nothing is armed. try_admit picks the
    // tick up from there.
    if (rb_arm_rows_ready(sim + 1)) arm_replay_tick(sim + 1);
}
