#pragma once
// Savestates: the safe-point executor of pending save and load requests.
#include <cstdint>

struct CPUState;

// May replace the machine state (then runs the restore resyncs).
void savestate_poll(CPUState *ctx, uint32_t resume_pc);
