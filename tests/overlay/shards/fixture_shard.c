/* A hand-written shard against the shard contract, built by tcc and gcc into
 * variants selected by macros:
 *   SHARD_ABI       the overlay_abi answer (default: the runtime's)
 *   SHARD_PAIR_ID   exports overlay_pair_id with this value
 *   SHARD_NO_INIT   leaves overlay_init out
 *   SHARD_NINE      nine more functions at 0x80030000, 0x80030004, ...
 *   SHARD_EXTRA     a function that stores into its own code (0x80012400) and
 *                   one that makes four interrupt check points (0x80012440) */
#include "overlay/overlay_abi.h"

#ifndef SHARD_ABI
#define SHARD_ABI PSX_OVERLAY_ABI
#endif

static const OverlayCallbackTable *T;

int overlay_abi(void) { return SHARD_ABI; }
#ifndef SHARD_NO_INIT
void overlay_init(const OverlayCallbackTable *table) { T = table; }
#endif
void overlay_flush_cycles(void) {}
#ifdef SHARD_PAIR_ID
uint64_t overlay_pair_id(void) { return SHARD_PAIR_ID; }
#endif

/* Runs the COP2 command in a0 through the table, then returns to ra. */
void func_80012340(CPUState *ctx) {
    T->gte_execute(ctx, ctx->r[4]);
    ctx->pc = ctx->r[31];
}

/* v0 = a0 + a1 */
void func_80012380(CPUState *ctx) {
    ctx->r[2] = ctx->r[4] + ctx->r[5];
    ctx->pc = ctx->r[31];
}

/* Exported, but no manifest names it. */
void func_8001A000(CPUState *ctx) { ctx->pc = ctx->r[31]; }

#ifdef SHARD_NINE
#define NINE_FN(addr) \
    void func_##addr(CPUState *ctx) { ctx->pc = ctx->r[31]; }
NINE_FN(80030000)
NINE_FN(80030004)
NINE_FN(80030008)
NINE_FN(8003000C)
NINE_FN(80030010)
NINE_FN(80030014)
NINE_FN(80030018)
NINE_FN(8003001C)
NINE_FN(80030020)
#endif

#ifdef SHARD_EXTRA
/* Reads its first word and writes it back: a store into its own ranges. */
void func_80012400(CPUState *ctx) {
    uint32_t w = ctx->read_word(0x80012400u);
    ctx->write_word(0x80012400u, w);
    ctx->pc = ctx->r[31];
}

/* Three check points without and one with a continuation address. */
void func_80012440(CPUState *ctx) {
    T->check_interrupts(ctx);
    T->check_interrupts(ctx);
    T->check_interrupts(ctx);
    T->check_interrupts_at(ctx, 0x80012448u);
    ctx->pc = ctx->r[31];
}
#endif
