#pragma once
#include <cstdint>
// Function tracer: knows when the game proper has started.
int fntrace_is_game_started();
struct CPUState;
// Marks the game as started when pc is its entry (and runs the game-start actions).
void fntrace_maybe_mark_game_started(CPUState *ctx, uint32_t pc);
