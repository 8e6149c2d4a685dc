#pragma once
// VSync-query shortcut of the load accelerator.
#include <cstdint>

struct CPUState;

// 0 unless a shortcut address is configured and equals address (then its result).
int psx_vsync_query_hle_try(CPUState *ctx, uint32_t address);
