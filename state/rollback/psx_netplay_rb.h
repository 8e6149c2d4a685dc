#pragma once
// The rollback coordinator: runs the rollback side of a netplay session. The
// session front binds its datagram session, input history and hash-confirm
// ring, starts the coordinator in rollback mode and calls its operations at
// fixed points of every frame and at the interrupt safe point. The
// coordinator owns the episode object and the snapshot ring. Emulation
// thread only; no locks.
#include <cstddef>
#include <cstdint>

#include "state/rollback/psx_rollback.h"

struct CPUState;
struct VLoxSession;
struct KytInputHistory;
struct KytHashConfirm;

// 11 slots, copied whole; any slot may be null.
struct PsxNetplayRbBinding {
    VLoxSession **session;                   // 0: location of the session handle
    CPUState **cpu;                          // 1: location of the CPU pointer
    KytInputHistory *history;                // 2
    KytHashConfirm *hash_confirm;            // 3
    const uint32_t *bios_id;                 // 4: BIOS identity word snapshots carry
    const uint32_t *entry_pc;                // 5: entry PC snapshots carry
    const int32_t *seat_count;               // 6
    const int32_t *local_seat;               // 7
    const int32_t *input_delay;              // 8
    void (*publish_history)(uint32_t tick);  // 9
    void (*apply_seat_frame)(int seat, uint32_t tick, uint16_t buttons, uint8_t stick_x, uint8_t stick_y,
                             uint8_t analog);  // 10
};

// Life cycle.
void psx_netplay_rb_bind(const PsxNetplayRbBinding *binding);
void psx_netplay_rb_start();
// After the start: every snapshot buffer the match's ring and pin will hold,
// and a few the replays write over, become the process's memory now, so that
// no snapshot waits for fresh pages once the match runs.
void psx_netplay_rb_reserve_snapshots();
void psx_netplay_rb_cold_reset();
int psx_netplay_rb_shutdown();

// Queries.
int psx_netplay_rb_active();
int psx_netplay_rb_is_resimulating();
int psx_netplay_rb_tip_holding();
int psx_netplay_rb_load_pending();
// A live realign's load is applied and the guest waits to resume at it:
// no episode, no load still to apply.
int psx_netplay_rb_live_resume_pending();
// A live realign is queued and its load not yet applied.
int psx_netplay_rb_live_realign_queued();
// The active episode's snapshot is in the machine (it replaced the live state).
int psx_netplay_rb_episode_state_loaded();
uint32_t psx_netplay_rb_episode_target();
uint32_t psx_netplay_rb_tip_runway();
uint32_t psx_netplay_rb_tip_hold_invent_slack();
uint32_t psx_netplay_rb_tip_hold_rereplay_from();
uint32_t psx_netplay_rb_phase();
int psx_netplay_rb_lockstep_no_invent();
// Whether the lockstep holds at `tick` (a corrected tick): a movie holds it
// from its first tick on, so a tick before it that ran on an invented input
// is repaired by an episode while the movie plays.
int psx_netplay_rb_lockstep_covers(uint32_t tick);
// With more than two players the match opens in lockstep (nothing invented)
// until this tick (0: no opening lockstep); 1 while it holds.
uint32_t psx_netplay_rb_opening_end();
int psx_netplay_rb_opening_lockstep();
int psx_netplay_rb_rewind_suppressed();
// Lifts the rewind cooldown (a stopped match whose tick no longer moves).
void psx_netplay_rb_end_rewind_cooldown(const char *why);
int psx_netplay_rb_fmv_defer_rewind();
int psx_netplay_rb_fmv_desync_hold();
int psx_netplay_rb_fmv_media_active();
int psx_netplay_rb_fmv_settle_active();
int psx_netplay_rb_post_fmv_heal_sticky();
int psx_netplay_rb_post_fmv_heal_eligible();
int psx_netplay_rb_fmv_unlock_grace_active();
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick);
int psx_netplay_rb_platform_fork_accepted(uint32_t tick, int seat);
uint32_t psx_netplay_rb_baseline_fork_cap();
int psx_netplay_rb_take_promote_sweep();
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t tick, uint32_t digest);
// Where a peer stands in the episode open here: 0 none is open, 1 its
// baseline of the episode has not come yet (it may not have loaded the
// episode's snapshot), 2 it came. *epoch and *load (either may be null): the
// episode's id and load tick.
int psx_netplay_rb_peer_in_episode(int seat, uint32_t *epoch, uint32_t *load);
int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum);
int psx_netplay_rb_media_kf_busy();
int psx_netplay_rb_boot_dig0_gate();
// The highest tick through which every seat's input from start on is final
// (start - 1 when start's is not; at most start + 127).
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start);
// Replay ticks whose inputs are final, up to the episode's target.
uint32_t psx_netplay_rb_confirmed_remaining();
uint32_t psx_netplay_rb_episode_count();
uint64_t psx_netplay_rb_take_replay_ticks();
uint64_t psx_netplay_rb_replay_ticks_total();
uint32_t psx_netplay_rb_rtt_estimate_ms();

// Actions the netplay front triggers.
int psx_netplay_rb_begin_rewind(uint32_t tick, int seat);
int psx_netplay_rb_tip_extend(uint32_t tick, int seat);
void psx_netplay_rb_tip_hold_block_quiet(int flag);
void psx_netplay_rb_request_post_fmv_heal_kf();
// The host's fork recovery: the next episode is a keyframe episode whatever
// the movie windows say, so a peer whose machine forked (even before any
// snapshot both confirmed) takes the host's snapshot and both replay from it.
// Within the movie windows this is the post-movie heal.
void psx_netplay_rb_request_fork_heal_kf();
void psx_netplay_rb_clear_fmv_desync_hold(const char *reason);
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t tick, uint32_t local, uint32_t peer);
void psx_netplay_rb_boot_dig0_note_local(uint32_t digest);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest);
void psx_netplay_rb_media_kf_on_ready(const uint8_t *data, size_t size);
// A copy of the CPU with its pc word 0, for present-time digests.
CPUState *psx_netplay_rb_cpu_for_present_digest(CPUState *dst, const CPUState *src);

// Per-frame steps.
void psx_netplay_rb_pump();
int psx_netplay_rb_try_admit();
void psx_netplay_rb_finish_frame();
void psx_netplay_rb_ownership_step();
void psx_netplay_rb_request_snap(uint32_t tick);
void psx_netplay_rb_poll(CPUState *cpu, uint32_t pc);
// The pending snapshot only: a live realign's load waits for the frame's end.
void psx_netplay_rb_poll_saves(CPUState *cpu, uint32_t pc);
void psx_netplay_rb_flush_resume();
void psx_netplay_rb_poll_replay_stall();

// Resume PCs shared by the coordinator's parts.
bool psx_netplay_rb_safe_resume_pc(uint32_t pc);
// The game remap of two resume sites (identity for any other PC).
uint32_t psx_netplay_rb_remap_pc(uint32_t pc);
void note_good_bb_pc(uint32_t pc);
uint32_t pick_snap_resume_pc(const CPUState *cpu, uint32_t hint);
