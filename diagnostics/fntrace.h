#pragma once
// The dispatch observer hub: fntrace_record runs at every guest dispatch and
// feeds the per-dispatch observers (the mod runtime's entry check, the recent
// dispatch and stack-switch rings, the text translation, the parity trace,
// the flattened-bail notes, the game-start detection with its actions, and
// the armed entry trace). It also keeps the game-start flag.
#include <cstdint>

struct CPUState;

int fntrace_is_game_started();
// The game's entry address (masked to physical; a second argument is ignored);
// clears the started flag.
void fntrace_set_game_range(uint32_t entry_pc, uint32_t end);
// Called at every dispatch with the guest address about to run.
void fntrace_record(CPUState *ctx, uint32_t address);
// The game-start test of the dispatch path (the dirty-RAM dispatch calls it).
void fntrace_maybe_mark_game_started(CPUState *ctx, uint32_t pc);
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
// Tokens of the variable: numbers (base 0) as fntrace_arm, "all" in any case.
void fntrace_arm_from_env(const char *name);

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
