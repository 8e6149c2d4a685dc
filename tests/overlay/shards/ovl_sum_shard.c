/* The native form of tests/guest/overlays/ovl_sum.S loaded at 0x80100000,
 * written by hand the way compiled shard code does it: the blocks, checks,
 * charges and scoreboard steps of the generated code, through the callback
 * table (overlay/overlay_shard_ops.h). Define SHARD_WRONG_CYCLES to charge
 * one cycle too many per loop pass, SHARD_WRONG_V0 to return a sum one off
 * (after storing the right one). */
#include "overlay/overlay_shard_ops.h"

PSX_SHARD_EXPORTS()

#define AT(offset) (0x80100000u + (offset))

void func_80100000(CPUState *ctx) {
    uint32_t t, a;
    uint32_t resume = psx_shard_take_resume(ctx);
    switch (resume) {
        case 0:
        case AT(0x00) & 0x1FFFFFFFu: break;
        case AT(0x04) & 0x1FFFFFFFu: goto L_04;
        default: psx_shard_table->native_bad_entry(0, 0, resume | 0x80000000u); return;
    }
    /* block 80100000 */
    psx_shard_icache(ctx, AT(0x00));
    psx_shard_step(ctx, 0x4u); /* addu v0, zero, zero */
    ctx->r[2] = 0;
L_04: /* block 80100004 */
    psx_shard_icache(ctx, AT(0x04));
    a = ctx->r[4]; /* lw t0, 0(a0) */
    if (a & 3) {
        psx_shard_address_error(ctx, AT(0x04), a, 4);
        goto out_pc;
    }
    ctx->r[8] = psx_shard_load_word(ctx, a, 8, 0x10u);
    psx_shard_step(ctx, 0x20u); /* addiu a1, a1, -1 */
    ctx->r[5] = ctx->r[5] + 0xFFFFFFFFu;
    psx_shard_step(ctx, 0x140u); /* mult t0, a2 */
    psx_shard_mult(ctx, ctx->r[8], ctx->r[6]);
    psx_shard_icache(ctx, AT(0x10));
    psx_shard_step(ctx, 0x100u); /* mflo t0 */
    psx_shard_muldiv_stall(ctx);
    ctx->r[8] = ctx->lo;
    psx_shard_step(ctx, 0x104u); /* addu v0, v0, t0 */
    ctx->r[2] = ctx->r[2] + ctx->r[8];
    psx_shard_step(ctx, 0x20u); /* bne a1, zero, 80100004 */
    t = ctx->r[5] != 0;
    psx_shard_step(ctx, 0x10u); /* addiu a0, a0, 4 */
    ctx->r[4] = ctx->r[4] + 4u;
#ifdef SHARD_WRONG_CYCLES
    psx_shard_charge(1);
#endif
    if (t) {
        psx_shard_block_end(ctx, AT(0x04));
        goto L_04;
    }
    psx_shard_block_end(ctx, AT(0x20));
    /* block 80100020 */
    psx_shard_icache(ctx, AT(0x20));
    psx_shard_step(ctx, 0x14u); /* sw v0, 0(a0) */
    a = ctx->r[4];
    if (a & 3) {
        psx_shard_address_error(ctx, AT(0x20), a, 5);
        goto out_pc;
    }
    ctx->write_word(a, ctx->r[2]);
#ifdef SHARD_WRONG_V0
    ctx->r[2] ^= 1u;
#endif
    psx_shard_step(ctx, 0x80000000u); /* jr ra */
    t = ctx->r[31];
    if (t & 3) {
        psx_shard_address_error(ctx, AT(0x24), t, 4);
        goto out_pc;
    }
    psx_shard_step(ctx, 0u); /* nop */
    psx_shard_block_end(ctx, t);
    ctx->pc = t;
    return;
out_pc: /* an exception left pc at its vector */
    t = ctx->pc;
    psx_shard_block_end(ctx, t);
    ctx->pc = t;
}
