#pragma once
// Precise-vertex tracking: the services the GTE and the interpreter call.
#include <cstdint>

// A projection produced screen word `word` with the full-precision position
// (x, y in 16.16) and depth z; the shadow FIFO of SXY0-SXY2 moves like the GTE's.
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t word);
// GTE data register n was written by the CPU with `value`; its shadow is reset.
void pgxp_gte_reg_written(uint32_t n, uint32_t value);

struct CPUState;

// Interpreter hooks, each run after the instruction; they do nothing unless
// g_pgxp_active is set (the interpreter tests it first).
extern int g_pgxp_active;
void psx_pgxp_load(CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState *ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_alu(CPUState *ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(CPUState *ctx, uint32_t insn, uint32_t hi, uint32_t lo);
void psx_pgxp_cop2(CPUState *ctx, uint32_t insn, uint32_t value, uint32_t address);
