// Multiply/divide unit and GTE busy timing. All stalls measure against the
// committed count; cycles still in the batch are charged on top.
#include "runtime/cycles/psx_unit_timing.h"

#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/psx_contract.h"

// Multiply latency by leading zeros of the operand: below 0x800 costs 7,
// below 0x100000 costs 10, else 14 (the R3000's early-out multiplier).
static const uint8_t PSX_MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                           10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

// GTE command latency minus one, by the command's low 6 bits.
static const uint8_t PSX_GTE_LAT_M1[64] = {
    // 0x00-0x0F
    14,
    14,
    0,
    0,
    0,
    0,
    7,
    0,
    0,
    0,
    0,
    0,
    5,
    0,
    0,
    0,
    // 0x10-0x1F
    7,
    7,
    7,
    18,
    12,
    0,
    43,
    0,
    0,
    0,
    7,
    16,
    10,
    0,
    13,
    0,
    // 0x20-0x2F
    29,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    4,
    7,
    16,
    0,
    0,
    4,
    4,
    0,
    // 0x30-0x3F
    22,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    4,
    4,
    38,
};

uint32_t psx_mult_latency_u(uint32_t operand) { return PSX_MULT_TAB24[__builtin_clz(operand | 0x400u)]; }

uint32_t psx_mult_latency_s(int32_t operand) {
    uint32_t y = (uint32_t)(operand ^ (operand >> 31));
    return psx_mult_latency_u(y);
}

void psx_muldiv_set(CPUState *ctx, uint32_t latency) { ctx->muldiv_busy_until = psx_cycle_count + latency; }

void psx_muldiv_stall(CPUState *ctx) {
    uint64_t now = psx_cycle_count;
    uint64_t busy = ctx->muldiv_busy_until;
    if (now >= busy) return;
    if (busy == now + 1) {
        ctx->muldiv_busy_until = now;  // the MFHI/MFLO issue cycle covers the last one
        return;
    }
    uint32_t d = (uint32_t)(busy - now);
    uint8_t &hide = ctx->ld_count[ctx->ld_current];
    hide = d >= hide ? 0 : (uint8_t)(hide - d);
    psx_advance_cycles(d);
}

uint32_t psx_gte_cmd_latency(uint32_t command) { return PSX_GTE_LAT_M1[command & 0x3F]; }

void psx_gte_stall(CPUState *ctx) {
    if (psx_cycle_count < ctx->gte_busy_until) psx_advance_cycles((uint32_t)(ctx->gte_busy_until - psx_cycle_count));
}

void psx_gte_set(CPUState *ctx, uint32_t latency) {
    psx_gte_stall(ctx);
    ctx->gte_busy_until = psx_cycle_count + latency;
}

void psx_gte_read(CPUState *ctx, int dest_reg) {
    if (psx_cycle_count < ctx->gte_busy_until) {
        uint32_t d = (uint32_t)(ctx->gte_busy_until - psx_cycle_count);
        ctx->ld_latency = d;
        psx_advance_cycles(d);
    } else {
        ctx->ld_latency = 0;
    }
    ctx->ld_pending = (uint8_t)dest_reg;
}
