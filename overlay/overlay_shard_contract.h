/* The routines the translator's generated functions call, for shards: the
 * same names as in the program's generated code (runtime/psx_contract.h,
 * runtime/psx_translated_ops.h), each done through the callback table with
 * the shard's own cycle count charged first wherever the runtime looks at
 * the clock (overlay/overlay_shard_ops.h). psx-translate --overlay writes C
 * that includes this header once.
 *
 * Instructions that need a service the table does not offer (BREAK, the
 * overflow trap of ADD, ADDI and SUB) have no routine here: the translator
 * leaves functions holding them out. */
#ifndef PSX_OVERLAY_SHARD_CONTRACT_H
#define PSX_OVERLAY_SHARD_CONTRACT_H

#include "overlay/overlay_shard_ops.h"
#include "runtime/psx_word_ops.h"

#define PSX_SHARD_DIV_LATENCY 37u

static inline void psx_shard_bad_entry(uint32_t resume) {
    psx_shard_table->native_bad_entry(0, 0, resume | 0x80000000u);
}

/* Precise slicing at a block start (the runtime checks whether it is on). */
static inline int psx_shard_slice(CPUState *ctx, uint32_t block, uint32_t count) {
    if (!psx_shard_table->slice_block) return 0;
    psx_shard_sync();
    return psx_shard_table->slice_block(ctx, block, count, 0);
}

/* The generated code's local cycle count (c) and its charge handle (C) have
 * no part here: a shard counts into psx_shard_pending and charges it through
 * the table wherever the clock is looked at. Its three step forms (full, and
 * the two whose scoreboard work the translator proved unneeded) all take the
 * full step, which ends in the same state. */
#define psx_tr_take_resume psx_shard_take_resume
#define psx_tr_address_error psx_shard_address_error
#define psx_tr_commit(c) ((void)0)
#define psx_tr_icache(ctx, address, c) psx_shard_icache(ctx, address)
#define psx_tr_block_end(ctx, next, c) psx_shard_block_end(ctx, next)
#define psx_tr_slice_block(ctx, block, count, c) psx_shard_slice(ctx, block, count)
#define psx_cyc_step(ctx, mask, C) psx_shard_step(ctx, mask)
#define psx_tr_step_unloaded(ctx, mask, C) psx_shard_step(ctx, mask)
#define psx_tr_step_settled(ctx, mask, C) psx_shard_step(ctx, mask)
#define psx_cyc_load_word(ctx, address, dest, mask, C) psx_shard_load_word(ctx, address, dest, mask)
#define psx_cyc_load_half(ctx, address, dest, mask, C) psx_shard_load_half(ctx, address, dest, mask)
#define psx_cyc_load_byte psx_shard_load_byte
#define psx_tr_mult psx_shard_mult
#define psx_tr_multu psx_shard_multu
#define psx_muldiv_stall psx_shard_muldiv_stall

static inline void psx_tr_div(CPUState *ctx, uint32_t a, uint32_t b) {
    psx_div_result(a, b, &ctx->lo, &ctx->hi);
    psx_shard_sync();
    psx_shard_table->muldiv_set(ctx, PSX_SHARD_DIV_LATENCY);
}

static inline void psx_tr_divu(CPUState *ctx, uint32_t a, uint32_t b) {
    psx_divu_result(a, b, &ctx->lo, &ctx->hi);
    psx_shard_sync();
    psx_shard_table->muldiv_set(ctx, PSX_SHARD_DIV_LATENCY);
}

/* Unaligned loads merge the aligned word into the register value v. */
static inline uint32_t psx_lwl(CPUState *ctx, uint32_t address, uint32_t v, int dest, uint32_t mask, int charge) {
    (void)charge;
    return psx_merge_lwl(address, psx_shard_load_word(ctx, address & ~3u, dest, mask), v);
}

static inline uint32_t psx_lwr(CPUState *ctx, uint32_t address, uint32_t v, int dest, uint32_t mask, int charge) {
    (void)charge;
    return psx_merge_lwr(address, psx_shard_load_word(ctx, address & ~3u, dest, mask), v);
}

/* Unaligned stores: read-modify-write of the aligned word, no charge. */
static inline void psx_swl(CPUState *ctx, uint32_t address, uint32_t v) {
    uint32_t a = address & ~3u;
    ctx->write_word(a, psx_merge_swl(address, ctx->read_word(a), v));
}

static inline void psx_swr(CPUState *ctx, uint32_t address, uint32_t v) {
    uint32_t a = address & ~3u;
    ctx->write_word(a, psx_merge_swr(address, ctx->read_word(a), v));
}

/* MFC0/CFC0: the value arrives like a load of latency 0. */
static inline void psx_tr_mfc0(CPUState *ctx, uint32_t rt, uint32_t rd) {
    if (rt) ctx->r[rt] = ctx->cop0[rd];
    ctx->ld_pending = (uint8_t)rt;
    ctx->ld_latency = 0;
}

/* MTC0/CTC0 at pc: a software interrupt the write leaves pending and enabled
 * is taken at once (nonzero: pc holds where execution goes on). */
static inline int psx_tr_mtc0(CPUState *ctx, uint32_t pc, uint32_t rd, uint32_t v) {
    uint32_t *c0 = ctx->cop0;
    if (rd == 13) {
        c0[rd] = (c0[rd] & ~0x300u) | (v & 0x300u); /* only the software interrupt bits */
    } else {
        c0[rd] = v;
    }
    if (rd != 12 && rd != 13) return 0;
    if (!((c0[13] & c0[12] & 0x300u) && (c0[12] & 1))) return 0;
    psx_shard_sync();
    ctx->pc = pc + 4;
    psx_shard_table->check_interrupts_at(ctx, pc + 4);
    if (ctx->pc && ctx->pc != pc + 4) return 1;
    ctx->pc = 0;
    return 0;
}

static inline void psx_tr_rfe(CPUState *ctx) {
    uint32_t sr = ctx->cop0[12];
    ctx->cop0[12] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_shard_table->rfe_mark_escape();
}

static inline int psx_syscall(CPUState *ctx, uint32_t code) {
    psx_shard_sync();
    return psx_shard_table->syscall(ctx, code);
}

/* The GTE: its timing looks at the clock. */
static inline void gte_execute_at(CPUState *ctx, uint32_t command, uint32_t pc) {
    (void)pc;
    psx_shard_sync();
    psx_shard_table->gte_execute(ctx, command);
}
static inline void psx_gte_stall(CPUState *ctx) {
    psx_shard_sync();
    psx_shard_table->gte_stall(ctx);
}
static inline void psx_gte_read(CPUState *ctx, int dest) {
    psx_shard_sync();
    psx_shard_table->gte_read(ctx, dest);
}
static inline uint32_t gte_read_data(CPUState *ctx, uint32_t n) { return psx_shard_table->gte_read_data(ctx, n); }
static inline uint32_t gte_read_ctrl(CPUState *ctx, uint32_t n) { return psx_shard_table->gte_read_ctrl(ctx, n); }
static inline void gte_write_data(CPUState *ctx, uint32_t n, uint32_t v) { psx_shard_table->gte_write_data(ctx, n, v); }
static inline void gte_write_ctrl(CPUState *ctx, uint32_t n, uint32_t v) { psx_shard_table->gte_write_ctrl(ctx, n, v); }

static inline void psx_tr_lwc2(CPUState *ctx, uint32_t address, uint32_t n) {
    psx_gte_stall(ctx);
    overlay_flush_cycles();
    gte_write_data(ctx, n, psx_shard_table->lwc2_read(ctx, address));
}

static inline void psx_tr_swc2(CPUState *ctx, uint32_t pc, uint32_t address, uint32_t n) {
    (void)pc;
    psx_gte_stall(ctx);
    ctx->write_word(address, gte_read_data(ctx, n));
    psx_shard_table->gte_precision_store_word(address, n);
}

#endif
