#pragma once
// Precise block slicing (the load/store lockstep is runtime/machine/lockstep.h).
//
// Generated code checks for interrupts only at block ends. With slicing on,
// every generated block first asks psx_slice_block_impl whether it may run
// natively; when an interrupt is already deliverable or the next device event
// falls inside the block, the block runs instruction by instruction in the
// interpreter with an interrupt check between instructions instead.
// Emulation thread only.
#include <cstdint>

#include "runtime/dirty_ram/dirty_ram_run_state.h"

struct CPUState;

extern uint64_t g_slice_fired;
extern uint64_t g_slice_irq_taken;
extern uint32_t g_slice_entry_deliverable;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
// I_STAT, I_MASK, SR and PC at the last interrupt taken inside a slice.
extern uint32_t g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_last_committed;
extern uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_want, g_slice_exit_dispatchable,
    g_slice_exit_dirty, g_slice_exit_in_text;

enum SliceExitReason : uint32_t {
    SLICE_EXIT_HANDOFF = 1,      // reached a point where compiled code can take over
    SLICE_EXIT_UNSUPPORTED = 2,  // an instruction the interpreter does not implement
    SLICE_EXIT_CALL_BAIL = 3,
    SLICE_EXIT_CAP = 4,  // instruction cap
};
constexpr uint32_t PSX_SLICE_INSN_CAP = 200000;

// Non-zero: the block ran here and ctx->pc holds where execution goes on;
// zero: run the block natively.
int psx_slice_block_impl(CPUState *ctx, uint32_t block_address, uint32_t insn_count, uint32_t force);

// Reads the switches once: PSX_PRECISE_SLICE (slicing on when it begins with
// '1'), PSX_PRECISE_ALWAYS (slice every block), PSX_PRECISE_MARGIN (extra
// cycles added to a block's length).
void psx_precise_slice_init_from_env();
// Sets the two tuning switches directly (tools and tests).
void psx_precise_slice_configure(int always, uint32_t margin);
