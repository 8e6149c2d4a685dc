#pragma once
// The dispatch observer hub: fntrace_record runs at every guest dispatch and
// feeds the per-dispatch observers (the mod runtime's entry check, the recent
// dispatch and stack-switch rings, the text translation, the parity trace,
// the flattened-bail notes, the game-start detection with its actions, and
// the armed entry trace). It also keeps the game-start flag.
#include <cstdint>

#include "diagnostics/traces/parity_trace.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_cycles.h"
#include "runtime/dirty_ram/dirty_ram_watch.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch.h"

int fntrace_is_game_started();
// The game's entry address (masked to physical; a second argument is ignored);
// clears the started flag.
void fntrace_set_game_range(uint32_t entry_pc, uint32_t end);
// Called at every dispatch with the guest address about to run (below).
inline void fntrace_record(CPUState *ctx, uint32_t address);
// The game-start test of the dispatch path (the dirty-RAM dispatch calls it):
// one flag test once the game runs.
void fntrace_maybe_mark_game_started_slow(CPUState *ctx, uint32_t pc);
inline void fntrace_maybe_mark_game_started(CPUState *ctx, uint32_t pc);
// Marks the start and runs the game-start actions unless already started.
void fntrace_mark_game_started(CPUState *ctx);
// A state load: the flag as the state had it, without the actions (what they
// did is in the state). A state from before the start starts the game again.
void fntrace_restore_game_started(int started);

// Armed entry trace: up to 32 targets; 0 clears, 0xFFFFFFFF records every dispatch.
void fntrace_arm(uint32_t address);
void fntrace_arm_clear();
int fntrace_arm_count();
uint32_t fntrace_arm_get(int index);
int fntrace_arm_record_all();
// Tokens of PSX_FNTRACE_ARM: numbers (base 0) as fntrace_arm, "all" in any case.
void fntrace_arm_from_env();

// The game-start flag and entry (tests set the flag directly).
extern int32_t s_game_started;
extern uint32_t s_game_entry_phys;

// Recent-dispatch ring (128) and stack-switch ring (512).
struct DispatchTailEntry {
    uint64_t cycle;
    uint32_t addr, ra, sp;
};
constexpr uint32_t kDispatchTailSize = 128;
extern DispatchTailEntry g_disp_tail[kDispatchTailSize];
extern uint64_t g_disp_tail_seq;
struct StackSwitchEntry {
    uint64_t seq, cycle;
    uint32_t prev_sp, new_sp, addr, ra, tcb, frame;
};
constexpr uint32_t kStackSwitchRingSize = 512;
extern StackSwitchEntry g_spdom_ring[kStackSwitchRingSize];
extern uint64_t g_spdom_seq;
extern uint32_t s_spdom_prev_sp;
// Forgets the rings, the targets and the game start (a new machine, tests).
void fntrace_reset();

// Armed entry trace switches: targets, record-all, PSX_FNTRACE_ALL (-1: not
// read yet), and all three ORed together (kept by fntrace.cpp wherever one
// changes). The last flattened-bail count seen.
extern int s_arm_count;
extern int s_arm_record_all;
extern int s_record_all_env;
extern int s_arm_wanted;
extern uint64_t g_fntrace_last_flat;

// The observers past the rings, in their order (the text translation to the
// armed trace), and a stack switch's ring entry.
void fntrace_record_observers(CPUState *ctx, uint32_t address);
void fntrace_note_stack_switch(CPUState *ctx, uint32_t address);

// Every dispatch stores into the recent-dispatch ring and tests for a stack
// switch; the observers after them cost one test of their switches together
// when none has anything to do (the game runs, nothing armed, no new bail,
// no wild jump).
inline void fntrace_record(CPUState *ctx, uint32_t address) {
    if ((address & 0x1FFFFFFFu) == g_mod_dispatch_watch) g_psx_services.mod_runtime_on_dispatch(address);
    const uint32_t ra = ctx ? ctx->r[31] : 0, sp = ctx ? ctx->r[29] : 0;
    DispatchTailEntry &tail = g_disp_tail[g_disp_tail_seq & (kDispatchTailSize - 1)];
    tail.addr = address;
    tail.ra = ra;
    tail.sp = sp;
    tail.cycle = psx_cycle_count;
    g_disp_tail_seq++;
    if ((s_spdom_prev_sp ^ sp) > 0xFFFFu) fntrace_note_stack_switch(ctx, address);
    // Each term is non-zero exactly where its observer has something to do.
    const uint64_t wanted = uint64_t(uint32_t(g_text_xlate_dispatch_on | g_parity_trace_armed | s_arm_wanted) |
                                     (s_game_started ? 0u : s_game_entry_phys)) |
                            (g_psx_bail_flattened ^ g_fntrace_last_flat);
    if (wanted || !(address & 0x1FFFFFC0u)) fntrace_record_observers(ctx, address);
}

inline void fntrace_maybe_mark_game_started(CPUState *ctx, uint32_t pc) {
    if (!s_game_started) fntrace_maybe_mark_game_started_slow(ctx, pc);
}
