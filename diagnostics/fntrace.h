#pragma once
// Function tracer: records every dispatch step and knows when the game proper has started.
#include <cstdint>

struct CPUState;

int fntrace_is_game_started();
// The game's entry PC and the end of its range (0: open-ended).
void fntrace_set_game_range(uint32_t entry_pc, uint32_t end);
// Called at every dispatch step with the guest address about to run.
void fntrace_record(CPUState *ctx, uint32_t address);
// Marks the game as started when pc is its entry (and runs the game-start actions).
void fntrace_maybe_mark_game_started(CPUState *ctx, uint32_t pc);
