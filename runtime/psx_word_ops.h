/* The console's results for the unaligned word merges (LWL, LWR, SWL, SWR)
 * and for division, as pure functions of their operands. Plain C, so that the
 * program's generated code and compiled overlay shards share one definition. */
#ifndef PSX_WORD_OPS_H
#define PSX_WORD_OPS_H

#include <stdint.h>

/* LWL/LWR: the aligned word w merged into the register value v. */
static inline uint32_t psx_merge_lwl(uint32_t address, uint32_t w, uint32_t v) {
    switch (address & 3) {
        case 0: return (w << 24) | (v & 0x00FFFFFFu);
        case 1: return (w << 16) | (v & 0x0000FFFFu);
        case 2: return (w << 8) | (v & 0x000000FFu);
        default: return w;
    }
}

static inline uint32_t psx_merge_lwr(uint32_t address, uint32_t w, uint32_t v) {
    switch (address & 3) {
        case 0: return w;
        case 1: return (w >> 8) | (v & 0xFF000000u);
        case 2: return (w >> 16) | (v & 0xFFFF0000u);
        default: return (w >> 24) | (v & 0xFFFFFF00u);
    }
}

/* SWL/SWR: the register value v merged into the aligned word w in memory. */
static inline uint32_t psx_merge_swl(uint32_t address, uint32_t w, uint32_t v) {
    switch (address & 3) {
        case 0: return (v >> 24) | (w & 0xFFFFFF00u);
        case 1: return (v >> 16) | (w & 0xFFFF0000u);
        case 2: return (v >> 8) | (w & 0xFF000000u);
        default: return v;
    }
}

static inline uint32_t psx_merge_swr(uint32_t address, uint32_t w, uint32_t v) {
    switch (address & 3) {
        case 0: return v;
        case 1: return (v << 8) | (w & 0x000000FFu);
        case 2: return (v << 16) | (w & 0x0000FFFFu);
        default: return (v << 24) | (w & 0x00FFFFFFu);
    }
}

/* DIV: division by zero and the one overflowing quotient give the console's results. */
static inline void psx_div_result(uint32_t a, uint32_t b, uint32_t *lo, uint32_t *hi) {
    int32_t n = (int32_t)a, d = (int32_t)b;
    if (d == 0) {
        *lo = n < 0 ? 1u : 0xFFFFFFFFu;
        *hi = a;
    } else if (a == 0x80000000u && d == -1) {
        *lo = 0x80000000u;
        *hi = 0;
    } else {
        *lo = (uint32_t)(n / d);
        *hi = (uint32_t)(n % d);
    }
}

static inline void psx_divu_result(uint32_t a, uint32_t b, uint32_t *lo, uint32_t *hi) {
    if (b == 0) {
        *lo = 0xFFFFFFFFu;
        *hi = a;
    } else {
        *lo = a / b;
        *hi = a % b;
    }
}

#endif
