#pragma once
// Interrupt check points of compiled overlay code (callback slots 1 and 2).
// Emulation thread only, inside native calls.
#include <cstdint>

struct CPUState;

void overlay_ci_wrapper(CPUState *ctx);
void overlay_ci_at_wrapper(CPUState *ctx, uint32_t continuation);
