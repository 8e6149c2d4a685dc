#pragma once
// The rollback coordinator's module state, shared by its units. Fields carry
// the names of the coordinator's variables without their g_ prefix; ticks
// are u32, _ms values are psx_host_mono_ms readings (0: unset).
#include <cstddef>
#include <cstdint>

#include "platform/env/psx_env.h"
#include "state/kyt/kyt_input_row.h"
#include "state/rollback/psx_netplay_rb.h"

struct VLoxRb;
struct KytSnapRing;

constexpr uint32_t kRbSnapRingEntries = 40;
// Snapshot buffers besides the ring's: the pin's and the ones in between.
constexpr uint32_t kRbPoolSpare = 4;
constexpr int kRbDenseFifo = 24;
constexpr int kRbMediaCrc = 32;
constexpr int kRbSealStash = 8;
// The state-probe kind of a media keyframe offer.
constexpr uint8_t kRbKeyframeKind = 3;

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

// Lines logged once per value of a tick (or per sim tick), one slot a kind.
enum class RbOnce {
    choose_raise,
    choose_clamp_commit,
    choose_clamp_peer,
    choose_media_raise,
    choose_refuse_cap,
    choose_bisect,
    choose_refuse_floor,
    begin_fork_accepted,
    begin_per_sim,
    post_stale,
    media_kf_no_snap,
    hold_safety,
    hold_defer_peer,
    hold_race,
    count
};

// What failed in an episode that ends with a realign. The kind decides the
// handling; the text is what the log and the peers' ABORT reason carry.
enum class RbAbortKind { other, post, baseline, resim_core, fmv_media, desync };

struct RbAbortReason {
    RbAbortKind kind;
    uint32_t tick;  // resim_core: the diverging sim tick; fmv_media: the load tick
    char text[160];
};

// Parts of an episode's host time besides its replayed frames.
enum class RbCost { load, pin, saves, digests, count };

// Seats an episode can hold (the episode object's seat columns).
constexpr int kRbSeats = 8;
// The longest round trip a verify wait or the RTT average takes, in ms.
constexpr uint32_t kRttMaxMs = 2000;

// The session front's binding and the objects the coordinator owns.
struct RbBinding {
    PsxNetplayRbBinding slots;  // copied whole; any slot may be null
    int bound;                  // 1 while a binding is held
    VLoxRb *rb;                 // the episode object, or null
    KytSnapRing *snaps;         // the snapshot ring, or null
};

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
    uint32_t target_ceiling;        // no episode replays past this tick (0: none)
};

// What waits for the interrupt safe point: a snapshot save, a load, and the
// resume at a PC after a load.
struct RbPending {
    uint32_t save_tick;
    int save_valid;
    uint32_t load_tick;
    int load_valid;
    int live_realign;  // the load is a live realign (outside an episode)
    uint32_t resume_pc;
    int resume_valid;
};

// The snapshot ring's bookkeeping beside the ring itself.
struct RbRing {
    // The highest tick whose snapshot a replay saved or the tip kept live: a
    // live request at or below it is skipped.
    uint32_t auth_snap_through;
    uint32_t last_good_bb_pc;  // the sticky last good resume PC
    // The dense snapshot ticks near the tip, oldest first from head - n.
    uint32_t tip_dense[kRbDenseFifo];
    int tip_dense_head, tip_dense_n;
};

// The pin: one snapshot blob held apart from the ring, so that it survives
// the ring's eviction.
struct RbPin {
    int valid;
    uint32_t tick;
    size_t size;
    uint8_t *data;  // the pool's or owned; freed on replacement and reset
};

// One peer's side of an episode's baseline and post exchange: with more than
// two players an episode waits for, and compares, every peer's.
struct RbPeerExchange {
    int baseline_ok, baseline_ready;
    uint32_t baseline_digest, baseline_av, baseline_aux;
    int post_ok;
    uint32_t post_digest, post_av;
};

// The episode wire state: this machine's baseline and post, the peers', the
// handshake's timers and its lines logged once. Cleared at every begin and
// abort (the seal export's line only at begin).
struct RbHandshake {
    int local_baseline_sent;
    uint32_t local_baseline_digest, local_baseline_av, local_baseline_aux;
    int local_baseline_ready_sent;
    int local_post_sent;
    uint32_t post_target, post_digest, post_av;
    RbPeerExchange peers[kRbSeats];  // by seat; the local seat's stays empty
    uint64_t seal_wait_ms, verify_wait_ms, baseline_handshake_ms, last_baseline_burst_ms, last_seal_rexmit_ms,
        last_begin_rexmit_ms;
    int baseline_rexmit_logged, post_rexmit_logged, ready_timeout_logged, wait_peer_bl_logged, seal_rexmit_logged,
        seal_wait_logged, begin_rexmit_logged, verify_wait_logged;
    int seal_export_logged;  // cleared at begin only
    uint32_t begin_rexmits;
};

// The media keyframe of the episode (cleared with the wire state).
struct RbKeyframe {
    int episode;     // the episode replays from a keyframe
    int ready;       // the keyframe is installed as the pin
    int host_armed;  // the host's probe is out
    int sending;     // the host's blob is being transferred
};

// A peer's seal rows that came before their episode was taken here.
struct RbSealStash {
    uint32_t used, epoch, seal_base, target;
    uint8_t seat;
    uint32_t start;
    KytInputRow rows[24];
    uint16_t count;
};

// A peer's baseline that came before its episode was taken here.
struct RbBaselineStash {
    int valid;
    uint32_t epoch, load, core, ready, av, ext;
};

// Peer messages of an episode not yet active here.
struct RbStash {
    int begin_valid;
    uint32_t begin_epoch, begin_mismatch, begin_load, begin_target;
    uint8_t begin_slot, begin_flags;
    int begin_logged;
    RbSealStash seal_rows[kRbSealStash];
    int seal_rows_logged;
    RbBaselineStash baselines[kRbSeats];  // by sending seat
    int baselines_logged;
};

// The follower's refusal of an episode, resent a number of times.
struct RbFollowNack {
    int pending;
    uint32_t epoch, mismatch, load, target;
    uint8_t slot;
    uint32_t sends;
};

// Aborts on the wire, and the rewind cooldown they set.
struct RbAborts {
    // The class and realign tick the next abort sends (reset to 1 and 0 after each).
    uint32_t wire_class, wire_realign_tick;
    int from_peer;                   // a peer's abort is carried out: no ABORT goes back
    int64_t peer_last_epoch;         // of the last peer ABORT handled (-1: none)
    uint32_t rewind_cooldown_until;  // no episode begins before this sim tick
    int promote_sweep;               // set with a cooldown, taken by the session front
    uint32_t bl_mismatch_streak;     // the streak of mismatch aborts
};

// Commits on the wire, ours and the peer's.
struct RbCommits {
    int64_t last_epoch;  // of the last episode committed here (-1: none)
    int64_t peer_epoch;  // of the last peer COMMIT (-1: none)
    uint32_t peer_tick;
};

// What the machines agree on: the span of ticks known to be identical on all
// of them, the peers' resolved tick and the gate that waits for it, and the
// limits peer refusals and baseline forks set on the load tick.
struct RbAgreement {
    int valid;
    uint32_t through, span_lo;
    uint32_t peer_resolved_through;
    uint64_t peer_resolved_wait_t0_ms;
    int peer_resolved_gate_expired, past_frontier_sticky;
    uint32_t local_advertised_through;
    uint64_t peer_resolved_hb_last_ms;
    uint32_t peer_nack_floor;        // no load at or below it is chosen
    uint32_t peer_ahead_force_load;  // forced by a NACK from a peer ahead
    int peer_ahead_light_episode;    // the light episode that follows it
    uint32_t bl_fork_cap;            // loads must lie below it (0: none)
    uint32_t fork_streak, fork_streak_tick;
};

// The tip hold: the episode kept open at its target while the game runs on.
struct RbTipHold {
    uint32_t until;
    uint64_t enter_ms, quiet_t0_ms;
    int block_quiet;
    uint32_t coalesce_n;
    uint64_t holdoff_t0_ms;  // the end of the last tip hold
    int rereplay_pending;
    uint32_t rereplay_from, rereplay_mismatch;
    int rereplay_seat;  // the seat corrected at the mismatch
};

// The tip extension: late inputs folded into the open episode.
struct RbTipExtend {
    int rereplay;  // the pending load belongs to a tip-extension re-replay
    uint32_t prime_tick, from_tick;
};

// The ownership chain: episodes chained to catch up with a confirmed
// frontier far ahead, and its hold-off after it ended.
struct RbOwnership {
    int chain;
    uint32_t chain_frontier, chain_hops, chain_origin_tip;
    int skip_snap;  // the next load may restore the pin instead of the ring
    uint64_t chain_suppress_until_ms;
    uint32_t chain_suppress_until_tip;
};

// The game's movies: the media window, the lockstep that follows a movie
// until the cores confirm again, and the desync hold when they never do.
struct RbFmv {
    int was_in_fmv;
    uint32_t settle_until, lockstep_until;
    int lockstep_released;
    uint32_t media_end_sim, media_lo, media_hi, dense_through, core_match_streak;
    int unmatched_desync;
    uint32_t unmatched_desync_arm_sim;
    // The sim tick the match streak last counted.
    int streak_tick_valid;
    uint32_t streak_tick;
    // The hash-confirm ring's prime count at the end of the media.
    uint32_t end_primes;
    // The media as the last finished tick left it (its tick), and the sim
    // ticks at which the notes saw the newest movie start and end (0: none).
    int media_sample_valid, media_sample;
    uint32_t media_sample_tick, media_start_noted, media_end_noted;
};

// A media snapshot's tick and size, and its checksum once one was taken
// (a peer's probe matched it); the load-tick choice asks only for the tick.
struct RbMediaCrc {
    uint32_t tick, size, checksum;
    bool checksum_known;
};

// The media snapshots of movies, newest at head - 1.
struct RbMediaCrcRing {
    RbMediaCrc entries[kRbMediaCrc];
    int head, n;
    uint32_t peer_match_through;  // a peer holds the same snapshots through here
};

// The heal after a movie: a keyframe episode for a silent core fork.
struct RbHeal {
    int request;  // the next begin is a heal
    int kf;       // the episode is a heal keyframe episode
    int fork_kf;  // the request is the host's fork recovery outside the movie windows
    uint32_t fork_tick;
    int loop_fork;
    uint32_t loop_count, sticky_until;
};

// Platform divergence mode: repeated heals at one fork keep the session
// live, invention off, and keyframes streamed.
struct RbPlatform {
    int nondet;
    uint32_t keep_tick, kf_next_sim, kf_stream_count, accepted_fork;
    // The movie lockstep's end before the mode raised it (restored when the
    // mode ends), and whether the mode raised it.
    uint32_t lockstep_before;
    int lockstep_raised;
};

// The replay's own digests: the core digest taken when a replay tick
// finished, and the streak of replays that diverged at one tick.
struct RbResim {
    int audit_valid;
    uint32_t audit_sim, audit_core;
    uint32_t diverge_streak, diverge_tick;
};

// The gate holding the first admission until both machines ran tick 0 alike.
struct RbBootGate {
    int local_valid;
    uint32_t local_core;
    int peer_valid;
    uint32_t peer_core;
    int synced, mismatch_logged, wait_kind_logged;
    uint32_t last_rexmit_ms;
};

// What the coordinator measures: replayed ticks, the round trip, and the
// host time of an episode.
struct RbStats {
    uint64_t replay_ticks;        // since the last take
    uint64_t replay_ticks_total;  // since start
    uint32_t rtt_ema_ms;          // smoothed, from POST to peer POST
    int rtt_sampled;
    // This thread's CPU time when the episode's load began (0: not yet),
    // and the parts of it counted since (RbCost), with the open scopes.
    uint64_t episode_cpu_t0_us;
    uint64_t episode_cost_us[int(RbCost::count)];
    int episode_cost_depth;
};

// Rate limits of log lines: the tick, epoch or value a line was last logged
// for, and once-flags.
struct RbLogLimits {
    int save_drop_logged, save_deferred_logged, save_failed_logged, save_ok_logged;
    int arm_wait_logged;
    uint32_t arm_wait_logged_tick;
    int admit_stall_logged;
    int pin_skew_logged;
    uint32_t pin_skew_logged_tick;
    int implausible_logged;  // a bit per kind of peer tick refused
    uint32_t once_value[int(RbOnce::count)];
    uint32_t once_set;  // a bit per RbOnce kind with a value
    // The begin's no-snapshot refusals: the last mismatch, repeats not logged.
    int last_begin_refused_valid;
    uint32_t last_begin_refused, begin_refused_suppressed;
    // The follower's: the last tie-break win and refused pair.
    uint32_t tie_win_ours, tie_win_theirs, tie_win_repeats;
    int refuse_log_valid;
    uint32_t refuse_log_epoch, refuse_log_load, refuse_log_repeats;
    int seal_refused_logged;
    uint32_t seal_refused_epoch;
    int peer_bl_logged_valid;
    uint32_t peer_bl_logged[7];  // the last peer baseline logged, with its seat
    // The movie's lines logged once per sim tick, a slot per kind.
    uint32_t fmv_logged_mask, fmv_logged_tick[4];
};

// The rollback coordinator's state, one record per concern.
struct PsxRbState {
    RbBinding bind;
    RbEpisode episode;
    RbPending pending;
    RbRing ring;
    RbPin pin;
    RbHandshake handshake;
    RbKeyframe keyframe;
    RbStash stash;
    RbFollowNack nack;
    RbAborts aborts;
    RbCommits commits;
    RbAgreement agreed;
    RbTipHold tip_hold;
    RbTipExtend tip_extend;
    RbOwnership ownership;
    RbFmv fmv;
    RbMediaCrcRing media_crc;
    RbHeal heal;
    RbPlatform platform;
    RbResim resim;
    RbBootGate boot_gate;
    RbStats stats;
    RbLogLimits logs;
};

extern PsxRbState g_rbs;

// Settings, read once per process.
uint32_t rb_snap_interval();
uint32_t rb_snap_dense();
bool rb_fmv_media_kf();
// Movie snapshot interval: PSX_NET_FMV_SNAP_INTERVAL 1..16 (else 4); unset, 2
// with media keyframes, 4 without.
uint32_t rb_fmv_media_snap_interval();
void rb_forget_settings();  // tests: as a new process would read them
// The whole text of the variable an unsigned decimal within lo..hi, else the fallback.
uint32_t rb_decimal_setting(PsxEnv id, uint32_t fallback);
// Tip hold and tip extension back to idle.
void rb_clear_tip_hold_fields();
// Drops a queued load with its resume address and re-replay flag, and marks
// the episode's snapshot as applied (a tip extension keeps the live state).
void rb_keep_live_state();

VLoxSession *rb_session();
CPUState *rb_cpu();
uint32_t rb_sim_tick();
uint64_t rb_now_ms();
// The CPU time this thread used so far, in microseconds.
uint64_t rb_thread_cpu_us();
// The episode's load begins or its replay starts: the host time of the
// episode counts from the first of them.
void rb_episode_cost_start();
// The replay reached `tip`: prints the host time the load and replay took,
// and its split.
void rb_episode_cost_report(uint32_t tip);
// Counts the thread's CPU time from construction to destruction toward the
// open episode's part (only the outermost of nested scopes counts).
class RbCostScope {
public:
    explicit RbCostScope(RbCost kind);
    ~RbCostScope();
    RbCostScope(const RbCostScope &) = delete;
    RbCostScope &operator=(const RbCostScope &) = delete;

private:
    RbCost kind_;
    uint64_t t0_;
};
// The seat's wire input for tick when it carries a pad, promoted into the
// history; false when there is none or the history refuses it.
bool rb_promote_wire_row(int seat, uint32_t tick, KytInputRow *out);

// A movie plays: a 24-bit display, recent MDEC work or a CD-XA stream.
bool rb_movie_playing();
// Notes the media as a finished tick left it.
void rb_note_tick_end_media(uint32_t t);
// Tests script the media activity with a probe of their own (null: the machine's).
void rb_set_media_probe(bool (*probe)());
// Dispatchable, word-aligned and none of the exception vectors.
bool rb_pc_plain(uint32_t pc);
bool rb_pc_in_bios_rom(uint32_t pc);
// Saves the machine into the ring at tick with the CPU's pc replaced by pc.
bool rb_ring_save(CPUState *cpu, uint32_t tick, uint32_t pc);
// The pin holds a blob of tick.
bool rb_pin_holds(uint32_t tick);

void abort_episode(const char *reason);
// Records a dense snapshot tick near the tip and drops older ones from the
// ring beyond the dense window (pinned, load and agreed ticks are kept).
void tip_dense_push(uint32_t tick);
void try_apply_pending_load(CPUState *cpu);
void schedule_episode_rereplay(uint32_t mismatch);
void arm_rereplay_after_load(uint32_t tick);
// Copies the ring's snapshot of tick into the pin (the old pin is freed).
void pin_baseline_from_ring(uint32_t tick);
// Live realigns.
// The newest tick after `tick` whose input a remote seat's wire ring has
// already overwritten with one a ring's length later (0: none).
uint32_t rb_wire_overwritten_through(uint32_t tick);
void schedule_live_realign(uint32_t tick, const char *reason);
void realign_invalidate_evidence(uint32_t tick);
// The reasons of the failures that abort with a realign.
RbAbortReason rb_reason(RbAbortKind kind, uint32_t tick, const char *text);
RbAbortReason rb_reason_post_core(uint32_t local, uint32_t peer);
RbAbortReason rb_reason_post_av(uint32_t local, uint32_t peer);
// "baseline <what> mismatch local=... peer=...<detail>"
RbAbortReason rb_reason_baseline(const char *what, uint32_t local, uint32_t peer, const char *detail);
RbAbortReason rb_reason_resim_core(uint32_t sim, uint32_t local, uint32_t peer);
RbAbortReason rb_reason_fmv_media_load(uint32_t load);
RbAbortReason rb_reason_verify_timeout();
void abort_episode_realign(const RbAbortReason &reason);
bool pick_realign_tip(uint32_t *tick);
bool honor_peer_abort_realign(uint32_t tick, int applied, const RbAbortReason &reason);
// The baseline exchange and the follower.
void accept_peer_baseline(int seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t ready, uint32_t av,
                          uint32_t ext);
// The peers of an episode: every seat of the episode object but the local one.
bool rb_is_peer_seat(int seat);
// Every peer's baseline arrived; every peer's post arrived; any post arrived.
bool rb_all_peer_baselines();
bool rb_all_peer_posts();
bool rb_any_peer_post();
// The replay may start: a beginner heard every peer's ready flag, a follower
// its beginner's (which the beginner sends only once every peer was ready).
bool rb_peers_ready();
// Marks every peer ready (a light tip waits for none).
void rb_mark_peers_ready();
void rb_clear_peer_posts();
void rb_clear_peer_exchange();
// Any baseline stashed for a peer seat.
bool rb_baseline_stashed();
// A burst of 8 baselines at most every 40 ms; the ready ones log their first.
void rb_baseline_burst(uint32_t ready);
void rb_baseline_ready_burst();
void begin_follower(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int seat, uint8_t flags);
bool follow_refuse_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int seat, const char *text);
void send_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int seat, bool log);
bool apply_stashed_begin();
// Ownership after a verify match, and the exit to live play.
void ownership_on_post_match(uint32_t tip);
void ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char *reason, bool arm);
void maybe_rexmit_begin();
bool flush_tip_hold_deferred_rereplay();
// Replay ticks.
bool rb_arm_rows_ready(uint32_t tick);
void arm_replay_tick(uint32_t tick);
void log_resim_tick_audit(uint32_t tick, const char *name);
// The replay's start; the ready budget for an RTT estimate.
void maybe_enter_replay();
uint32_t rb_ready_budget_ms(uint32_t rtt_ms);
void log_cpu_digest_split(const CPUState *cpu, const char *name);
// Agreement with the peers.
void advertise_agreed_resolved(uint32_t tick);
void apply_peer_resolved(uint32_t tick);
bool peer_resolved_gate_blocks(uint32_t tick);
void advance_agreed_watermark_from_hc();
void heal_agreed_watermark_if_aged_out();
void raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t start, uint32_t interval, const char *label,
                                          uint32_t hc_tick);
bool pin_baseline_from_cpu(uint32_t tick);
void export_local_seals();
void host_prefresh_seal_range(int seat, uint32_t first, uint32_t last);
// Within 300 ms after a tip-hold finalise.
bool rb_tip_hold_holdoff();
// A tick a peer sent is at most the local sim tick plus the tip runway and the
// widest prediction window; one beyond is refused and logged once per kind
// (0..15).
bool rb_peer_tick_plausible(uint32_t tick, int kind, const char *what);
// True the first time for a kind and value, again only after another value.
bool rb_once(RbOnce kind, uint32_t value);
// The episode's begin.
bool choose_load_tick_inner(uint32_t bound, uint32_t *load);
bool rb_want_heal_kf(uint32_t mismatch, uint32_t tick);
void apply_pending_peer_resolved();
// Movies: the settle step (media window, lockstep, release), the windows it
// feeds, heals and platform divergence mode.
bool rb_fmv_tick_unsafe_for_episode(uint32_t tick);
bool rb_in_fmv_defer_rewind_window();
bool rb_in_fmv_lockstep_window();
// Whether the movie lockstep holds at `tick` (an episode's mismatch tick):
// the ticks of a movie playing now from its first on, those before the end of
// the lockstep after a movie, and every tick under the desync hold or the
// heal's invent hold as they stand now. A follower asks this rather than the
// window at its own sim tick: the peers stand a few ticks apart, and a
// beginner short of the movie, or already past the lockstep's end, could
// invent and mispredict while its follower, inside the lockstep, refused the
// episode that had to repair it.
bool rb_fmv_lockstep_covers(uint32_t tick);
void rb_update_fmv_windows();
bool rb_post_fmv_heal_eligible();
bool rb_post_fmv_heal_sticky_invent_hold(uint32_t sim);
void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char *why);
void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char *why);
// Clears the desync hold (and platform mode); reason may be null.
void rb_clear_fmv_desync_hold(const char *reason);
void rb_clear_heal_sticky(const char *reason);
// Media keyframes: a blob installed as the pin and the ring's snapshot of
// tick; the ring's own snapshot of tick installed; the checksum ring entry
// (with the checksum, or of a snapshot saved during movie media, whose
// checksum is not taken: hashing a whole blob at every save would cost more
// than the save, and only a probe compares checksums).
bool rb_install_media_kf_bytes(uint32_t tick, const uint8_t *blob, size_t size);
bool rb_media_kf_seal_local(uint32_t tick);
void rb_record_media_crc(uint32_t tick, uint32_t size, uint32_t checksum);
void rb_record_media_snap(uint32_t tick, uint32_t size);
// Tip hold and baseline steps.
void finalize_tip_hold();
void enter_awaiting_baseline();
void apply_stashed_baseline();
// Verify, baseline and the tip extension's live keep.
void enter_verify_at_tip(uint32_t tip);
void enter_tip_hold(uint32_t tip);
void maybe_send_baseline();
bool tip_extend_keep_live(uint32_t tick);
void clear_episode_wire_state();
// The post exchange cleared (its local digests stay); the posts compared.
void rb_clear_post_exchange();
void rb_compare_posts();
bool maybe_abandon_tip_extend();
// The 16-bit buttons on the wire for a seat at a tick, or -1.
int32_t tip_hold_peek_buttons(int seat, uint32_t tick);
// A seat's buttons at a tick: its valid history row, else the wire's; -1 for none.
int32_t tip_hold_seat_buttons(int seat, uint32_t tick);
bool tip_hold_wire_pending_release(uint32_t tip);
// The pump's tip-hold release step.
void tip_hold_release();
// The pump's movie steps: the media keyframe host and the keyframe stream.
void rb_media_kf_host_step();
void rb_platform_kf_stream_step();
// Cooldown ticks of an abort class.
uint32_t rb_abort_cooldown(uint32_t abort_class);
// The flags of a BEGIN this machine sends for its episode: a keyframe
// episode's carry kRbBeginMediaKf on every copy, resends and extensions
// too, since a follower that missed the first takes a later one as its BEGIN.
uint8_t rb_begin_flags(uint8_t flags);
// (counter << 3) | (local seat & 7), the counter incremented first.
uint32_t rb_next_epoch_id();
void rb_free_pin();
void rb_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
