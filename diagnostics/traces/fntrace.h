#pragma once
// The dispatch observer hub: the dispatcher records every dispatch
// (fntrace_record, runtime/psx_dispatch_record.h) and this hub feeds the
// per-dispatch observers (the recent dispatch and stack-switch rings, the
// text translation, the parity trace, the flattened-bail notes, the
// game-start detection with its actions, and the armed entry trace). It also
// keeps the game-start flag. What the core reads and calls of it is declared
// in diagnostics/debug_hooks.h.
#include <cstdint>

#include "diagnostics/debug_hooks.h"

// The game's entry address (masked to physical; a second argument is ignored);
// clears the started flag.
void fntrace_set_game_range(uint32_t entry_pc, uint32_t end);
// Marks the start and runs the game-start actions unless already started.
void fntrace_mark_game_started(CPUState *ctx);

// Armed entry trace: up to 32 targets; 0 clears, 0xFFFFFFFF records every dispatch.
void fntrace_arm(uint32_t address);
void fntrace_arm_clear();
int fntrace_arm_count();
uint32_t fntrace_arm_get(int index);
int fntrace_arm_record_all();
// Tokens of PSX_FNTRACE_ARM: numbers (base 0) as fntrace_arm, "all" in any case.
void fntrace_arm_from_env();

// The stack-switch ring (512; the recent-dispatch ring is in debug_hooks.h).
struct StackSwitchEntry {
    uint64_t seq, cycle;
    uint32_t prev_sp, new_sp, addr, ra, tcb, frame;
};
constexpr uint32_t kStackSwitchRingSize = 512;
extern StackSwitchEntry g_spdom_ring[kStackSwitchRingSize];
extern uint64_t g_spdom_seq;
// Forgets the rings, the targets and the game start (a new machine, tests).
void fntrace_reset();

// Armed entry trace switches: targets, record-all and PSX_FNTRACE_ALL (-1: not
// read yet); s_arm_wanted ORs the three (kept by fntrace.cpp wherever one
// changes).
extern int s_arm_count;
extern int s_arm_record_all;
extern int s_record_all_env;
