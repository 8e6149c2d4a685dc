#pragma once
#include <cstdint>

// Determinism self-check: 1 while active.
int psx_selfcheck_enabled();

struct CPUState;
// Safe-point executor: takes or loads the self-check's window snapshot.
void psx_selfcheck_poll(CPUState *ctx, uint32_t resume_pc);
