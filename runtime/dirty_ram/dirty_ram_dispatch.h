#pragma once
// Dirty-RAM dispatch: runs guest RAM code that has no valid generated function
// (a validated game function, a compiled overlay, else the interpreter) and the
// call protocol between interpreted and compiled code. The state of its runs as
// the rest of the execution engine reads it is in
// runtime/dirty_ram/dirty_ram_run_state.h. Emulation thread only.
#include <cstdint>

#include "runtime/dirty_ram/dirty_ram_run_state.h"

struct CPUState;

// Runs pc through the dirty-RAM path; true when it ran something (ctx->pc then
// holds where execution continues, or 0). expected_return: the address the
// enclosing nested dispatch waits for, or 0.
bool dirty_ram_dispatch(CPUState *ctx, uint32_t pc, uint32_t expected_return);
// The same dispatch of a game address whose row is known to pass now is
// dirty_ram_game_step (runtime/dirty_ram/dirty_ram_game_step.h).
// Drops the interpreter's pending load delay (after a state restore).
void dirty_ram_ld_delay_discard();
// After a state restore: restarts the entry-poll count and the pump gap.
void dirty_ram_irq_ambient_resync_after_restore();

bool dirty_ram_interp_is_active();
// Host stack in use on the calling thread (0 on a guest thread's fiber stack).
uint64_t host_stack_in_use();
int32_t psx_exec_phase();

// Call protocol used by the interpreter's JAL and JALR.
bool interp_enter_compiled(CPUState *ctx, uint32_t target);
bool psx_call_contract(CPUState *ctx, uint32_t return_address, uint32_t sp);
// A pump at `site` with resume PC pc; true when execution goes on at pc.
bool dirty_ram_pump_boundary(CPUState *ctx, uint32_t pc, int32_t site);
bool dispatch_nonlocal_call(CPUState *ctx, uint32_t target, uint32_t return_address, uint32_t *next_pc);

// Per entry PC: runs, instructions and entries that were not continuations.
struct DirtyRamPcEntry {
    uint32_t pc;
    uint64_t runs;
    uint64_t insns;
    uint64_t entries;
};
constexpr uint32_t DIRTY_RAM_PC_TABLE_SIZE = 0x40000;
extern DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SIZE];

// The last unsupported instruction met after the first instruction of a run
// (also the instruction guard's yield point).
struct DirtyRamUnsupportedRecord {
    uint32_t entry_pc;
    uint32_t ra;
    uint32_t sp;
    uint64_t insns_before;
    uint32_t pc;
    uint32_t insn;
    const char *reason;
};
extern DirtyRamUnsupportedRecord g_dirty_ram_last_unsupported;
extern uint64_t g_dirty_ram_mid_block_aborts;

// Runs that left PC 0, and the first one.
struct DirtyRamPcZeroRecord {
    uint64_t count;
    uint32_t entry_pc;
    uint32_t ra;
    uint32_t in_exception;
    uint32_t safe_resume_pc;
};
extern DirtyRamPcZeroRecord g_pczero;
