#pragma once
// Timing of the CPU's busy units: the multiply/divide unit and the GTE. An
// instruction that starts one sets its busy time; an instruction that needs
// the result first waits out what is left. Emulation thread only.
#include <cstdint>

struct CPUState;

// Multiply/divide unit.
uint32_t psx_mult_latency_s(int32_t operand);
uint32_t psx_mult_latency_u(uint32_t operand);
void psx_muldiv_set(CPUState *ctx, uint32_t latency);
void psx_muldiv_stall(CPUState *ctx);
constexpr uint32_t PSX_DIV_LATENCY = 37;

// GTE.
uint32_t psx_gte_cmd_latency(uint32_t command);
void psx_gte_set(CPUState *ctx, uint32_t latency);
void psx_gte_stall(CPUState *ctx);
void psx_gte_read(CPUState *ctx, int dest_reg);
