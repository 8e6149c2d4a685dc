#pragma once
// The rollback coordinator's snapshots: what waits for the interrupt safe
// point (a save, a load, the resume after it), the ring's bookkeeping and the
// pin; saving, loading and pinning, and the resume PCs they need.
#include <cstddef>
#include <cstdint>

#include "state/rollback/psx_netplay_rb_common.h"

constexpr uint32_t kRbSnapRingEntries = 40;
// Snapshot buffers besides the ring's: the pin's and the ones in between.
constexpr uint32_t kRbPoolSpare = 4;
constexpr int kRbDenseFifo = 24;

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
RbPending &rb_pending();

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
RbRing &rb_ring();
// Saves the machine into the ring at tick with the CPU's pc replaced by pc.
bool rb_ring_save(CPUState *cpu, uint32_t tick, uint32_t pc);
// Records a dense snapshot tick near the tip and drops older ones from the
// ring beyond the dense window (pinned, load and agreed ticks are kept).
void tip_dense_push(uint32_t tick);

// The pin: one snapshot blob held apart from the ring, so that it survives
// the ring's eviction.
struct RbPin {
    int valid;
    uint32_t tick;
    size_t size;
    uint8_t *data;  // the pool's or owned; freed on replacement and reset
};
RbPin &rb_pin();
// The pin holds a blob of tick.
bool rb_pin_holds(uint32_t tick);
void rb_free_pin();
// Copies the ring's snapshot of tick into the pin (the old pin is freed).
void pin_baseline_from_ring(uint32_t tick);
// Saves the live machine as the pin and the ring's snapshot of tick.
bool pin_baseline_from_cpu(uint32_t tick);

// Loads: the pending one applied, a re-replay of the episode's span
// scheduled and armed once loaded.
void try_apply_pending_load(CPUState *cpu);
// Drops a queued load with its resume address and re-replay flag, and marks
// the episode's snapshot as applied (a tip extension keeps the live state).
void rb_keep_live_state();
void schedule_episode_rereplay(uint32_t mismatch);
void arm_rereplay_after_load(uint32_t tick);

// Dispatchable, word-aligned and none of the exception vectors.
bool rb_pc_plain(uint32_t pc);
bool rb_pc_in_bios_rom(uint32_t pc);
