/* What compiled shard code does around each guest instruction, reaching the
 * runtime only through the callback table: the load-delay scoreboard kept in
 * CPUState, cycles counted locally and charged through slot 3 before anything
 * that can look at the clock or run devices (the loader also calls
 * overlay_flush_cycles before every guest store), instruction-cache fetches,
 * timed loads, multiply/divide and GTE timing, and the interrupt check point
 * at every block end. The arithmetic and its order are the generated code's
 * (runtime/psx_contract.h, runtime/psx_translated_ops.h), so a shard ends in
 * the machine state the interpreter reaches, cycles included.
 *
 * One shard is one C file: it includes this header once and writes
 * PSX_SHARD_EXPORTS() at file scope. */
#ifndef PSX_OVERLAY_SHARD_OPS_H
#define PSX_OVERLAY_SHARD_OPS_H

#include "overlay/overlay_abi.h"

#define PSX_SHARD_LD_NONE 32u

static const OverlayCallbackTable *psx_shard_table;
static uint32_t psx_shard_pending; /* cycles counted, not yet charged */

/* overlay_abi, overlay_init and overlay_flush_cycles of the shard. */
#define PSX_SHARD_EXPORTS()                                                           \
    int overlay_abi(void) { return PSX_OVERLAY_ABI; }                                 \
    void overlay_init(const OverlayCallbackTable *table) { psx_shard_table = table; } \
    void overlay_flush_cycles(void) {                                                 \
        uint32_t n = psx_shard_pending;                                               \
        if (n) {                                                                      \
            psx_shard_pending = 0;                                                    \
            psx_shard_table->advance_cycles(n);                                       \
        }                                                                             \
    }

void overlay_flush_cycles(void);

/* Charges everything counted, and the runtime's own pending batch, so the
 * clock is exact for what comes next. */
static inline void psx_shard_sync(void) {
    uint32_t n = psx_shard_pending;
    psx_shard_pending = 0;
    psx_shard_table->advance_cycles(n);
}

static inline void psx_shard_charge(uint32_t n) {
    uint32_t sum = psx_shard_pending + n;
    if (sum < n) {
        overlay_flush_cycles();
        sum = n;
    }
    psx_shard_pending = sum;
}

/* The issue cycle: free while an earlier load's latency can hide it. */
static inline void psx_shard_issue(CPUState *ctx) {
    uint8_t *hide = &ctx->ld_count[ctx->ld_current];
    if (*hide) {
        (*hide)--;
    } else {
        psx_shard_charge(1);
    }
}

/* One instruction cycle with the scoreboard; mask names its registers. */
static inline void psx_shard_step(CPUState *ctx, uint32_t mask) {
    psx_shard_issue(ctx);
    mask &= ~1u;
#if defined(__GNUC__) && !defined(__TINYC__)
    while (mask) {
        ctx->ld_count[__builtin_ctz(mask)] = 0;
        mask &= mask - 1;
    }
#else
    /* r stops at 31: a shift by 32 is undefined (x86 shifts by 0, so a mask
     * naming r31 never ran out and wrote past the scoreboard). */
    for (uint32_t r = 1; r < 32 && (mask >> r); ++r)
        if ((mask >> r) & 1) ctx->ld_count[r] = 0;
#endif
    uint8_t pending = ctx->ld_pending;
    ctx->ld_count[pending] = (uint8_t)ctx->ld_latency;
    ctx->ld_current = (uint8_t)(ctx->ld_current | (pending & 31));
    ctx->ld_previous = pending;
    ctx->ld_pending = PSX_SHARD_LD_NONE;
}

/* Entry: the resume address pc names (physical), cleared. */
static inline uint32_t psx_shard_take_resume(CPUState *ctx) {
    uint32_t resume = ctx->pc;
    ctx->pc = 0;
    return resume & 0x1FFFFFFFu;
}

/* The console's address-error exception (code 4 load or fetch, 5 store): the
 * exception registers, the mode stack, and pc at the vector. */
static inline void psx_shard_address_error(CPUState *ctx, uint32_t pc, uint32_t address, uint32_t code) {
    uint32_t *c0 = ctx->cop0;
    c0[8] = address;
    c0[14] = pc;
    c0[13] = (c0[13] & 0x7FFFFF83u) | (code << 2);
    uint32_t sr = c0[12];
    c0[12] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    ctx->pc = (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
}

static inline void psx_shard_icache(CPUState *ctx, uint32_t address) {
    overlay_flush_cycles();
    psx_shard_table->icache_fetch(ctx, address);
}

/* Block end: the check point, with where execution goes on. */
static inline void psx_shard_block_end(CPUState *ctx, uint32_t next) {
    psx_shard_sync();
    psx_shard_table->check_interrupts_at(ctx, next);
}

/* Timed loads (value in the low bits, unextended). */
static inline uint32_t psx_shard_load_word(CPUState *ctx, uint32_t address, int dest, uint32_t mask) {
    overlay_flush_cycles();
    return psx_shard_table->load_word_slow(ctx, address, dest, mask);
}
static inline uint32_t psx_shard_load_half(CPUState *ctx, uint32_t address, int dest, uint32_t mask) {
    overlay_flush_cycles();
    return psx_shard_table->load_half_slow(ctx, address, dest, mask) & 0xFFFFu;
}
static inline uint32_t psx_shard_load_byte(CPUState *ctx, uint32_t address, int dest, uint32_t mask) {
    overlay_flush_cycles();
    return psx_shard_table->load_byte(ctx, address, dest, mask) & 0xFFu;
}

static inline void psx_shard_mult(CPUState *ctx, uint32_t a, uint32_t b) {
    int64_t p = (int64_t)(int32_t)a * (int32_t)b;
    ctx->hi = (uint32_t)((uint64_t)p >> 32);
    ctx->lo = (uint32_t)p;
    psx_shard_sync();
    psx_shard_table->muldiv_set(ctx, psx_shard_table->mult_latency_s((int32_t)a));
}
static inline void psx_shard_multu(CPUState *ctx, uint32_t a, uint32_t b) {
    uint64_t p = (uint64_t)a * b;
    ctx->hi = (uint32_t)(p >> 32);
    ctx->lo = (uint32_t)p;
    psx_shard_sync();
    psx_shard_table->muldiv_set(ctx, psx_shard_table->mult_latency_u(a));
}
static inline void psx_shard_muldiv_stall(CPUState *ctx) {
    psx_shard_sync();
    psx_shard_table->muldiv_stall(ctx);
}

#endif
