#pragma once
// Precise-vertex tracking: the services the GTE calls.
#include <cstdint>

// A projection produced screen word `word` with the full-precision position
// (x, y in 16.16) and depth z; the shadow FIFO of SXY0-SXY2 moves like the GTE's.
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t word);
// GTE data register n was written by the CPU with `value`; its shadow is reset.
void pgxp_gte_reg_written(uint32_t n, uint32_t value);
