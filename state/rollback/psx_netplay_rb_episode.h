#pragma once
// The rollback episode under way: its bookkeeping, how episodes end on the
// wire (the RB_SYNC kinds, aborts, commits and the rewind cooldown), the
// replay's own digests and the boot gate; the begin's load-tick choice, the
// replay ticks, verify and the common abort.
#include <cstdint>

#include "state/rollback/psx_netplay_rb_common.h"

// The kinds of an RB_SYNC message, as its op byte carries them. Its words A,
// B and C are the mismatch, load and target fields of the datagram.
enum class RbSync : uint8_t {
    nack = 0,    // a follower refuses an episode: B the refused load, C the refuser's frontier
    begin = 1,   // A the mismatch, B the load, C the target; the corrected seat; RbBeginFlag
    abort = 2,   // A the abort class, B the tick to realign to
    commit = 3,  // B the tick committed through
};
// The flags of a BEGIN.
enum RbBeginFlag : uint8_t {
    kRbBeginLightTip = 1,  // the beginner recommends a light tip
    kRbBeginRereplay = 2,  // the receiver replays again from the mismatch
    kRbBeginMediaKf = 4,   // a media keyframe episode
};
// Sends one RB_SYNC of `kind` (0 on success, -1 without a running session).
int rb_send_sync(VLoxSession *session, RbSync kind, uint32_t epoch, uint32_t a, uint32_t b, int32_t c, uint8_t seat,
                 uint8_t flags);
// The flags of a BEGIN this machine sends for its episode: a keyframe
// episode's carry kRbBeginMediaKf on every copy, resends and extensions
// too, since a follower that missed the first takes a later one as its BEGIN.
uint8_t rb_begin_flags(uint8_t flags);
// (counter << 3) | (local seat & 7), the counter incremented first.
uint32_t rb_next_epoch_id();

// The episode under way and the counters kept from one episode to the next.
struct RbEpisode {
    uint32_t epoch;                 // the counter this machine's epoch ids are made from
    uint32_t count;                 // episodes committed since start
    int64_t last_begin_mismatch;    // of the last episode begun here (-1: none)
    uint32_t load_tick;             // whose snapshot the episode applied
    int baseline_matched;           // the baselines of the episode matched
    int needs_advance;              // a replay tick is armed, its frame not finished
    uint64_t replay_progress_ms;    // the last arm, finish or resume of the replay
    uint32_t replay_catchup_cap;    // the replay's catch-up runs to here
    int snap_applied;               // the episode's load has been applied
    int empty_span_verify_pending;  // load = target: verify once the resume ran
};
RbEpisode &rb_episode();

// Aborts on the wire, and the rewind cooldown they set.
struct RbAborts {
    // The class and realign tick the next abort sends (reset to 1 and 0 after each).
    uint32_t wire_class, wire_realign_tick;
    int from_peer;                   // a peer's abort is carried out: no ABORT goes back
    int64_t peer_last_epoch;         // of the last peer ABORT handled (-1: none)
    uint32_t rewind_cooldown_until;  // no episode begins before this sim tick
    int promote_sweep;               // set with a cooldown, taken by the session front
    uint32_t bl_mismatch_streak;     // the streak of mismatch aborts
    // This machine's episodes it aborted last (0: none), and the one a peer's
    // baseline last asked for with when its ABORT went out again (-1: none).
    uint32_t aborted_own[8];
    uint32_t aborted_own_next;
    // The episodes the peers' ABORTs ended last (0: none): a late copy of
    // one's BEGIN is not followed.
    uint32_t aborted_by_peer[8];
    uint32_t aborted_by_peer_next;
    int64_t ended_answer_epoch;
    uint64_t ended_answer_ms;
};
RbAborts &rb_aborts();
// Cooldown ticks of an abort class.
uint32_t rb_abort_cooldown(uint32_t abort_class);
// The abort every failure ends in: ABORT to the peers (unless a peer's abort
// is carried out), the episode's state dropped, the machine live again.
void abort_episode(const char *reason);

// Commits on the wire, ours and the peer's.
struct RbCommits {
    int64_t last_epoch;  // of the last episode committed here (-1: none)
    int64_t peer_epoch;  // of the last peer COMMIT (-1: none)
    uint32_t peer_tick;
};
RbCommits &rb_commits();

// The replay's own digests: the core digest taken when a replay tick
// finished, and the streak of replays that diverged at one tick.
struct RbResim {
    int audit_valid;
    uint32_t audit_sim, audit_core;
    uint32_t diverge_streak, diverge_tick;
};
RbResim &rb_resim();

// The gate holding the first admission until both machines ran tick 0 alike.
struct RbBootGate {
    int local_valid;
    uint32_t local_core;
    int peer_valid;
    uint32_t peer_core;
    int synced, mismatch_logged, wait_kind_logged;
    uint32_t last_rexmit_ms;
};
RbBootGate &rb_boot_gate();

// The episode's begin: the load tick every machine loads, at most `bound`.
bool choose_load_tick_inner(uint32_t bound, uint32_t *load);

// Replay ticks: whether a tick's sealed rows can be used, arming a tick (its
// sealed inputs put into the pads) and the per-tick audit line.
bool rb_arm_rows_ready(uint32_t tick);
void arm_replay_tick(uint32_t tick);
void log_resim_tick_audit(uint32_t tick, const char *name);
void log_cpu_digest_split(const CPUState *cpu, const char *name);
// The replay's start; the ready budget for an RTT estimate.
void maybe_enter_replay();
uint32_t rb_ready_budget_ms(uint32_t rtt_ms);
// Verify at the target: the post digests out, and compared when the peers' came.
void enter_verify_at_tip(uint32_t tip);
