#pragma once
// Rewind ring: the safe-point executor of captures and loads.
#include <cstdint>

struct CPUState;

void psx_rewind_poll(CPUState *ctx, uint32_t resume_pc);
