#pragma once
// Fixture kit: hand-written guest functions that follow the generated-code
// contract exactly, for tests of the dispatcher, the resume convention,
// traps and cycle accounting. A fixture function looks like translator output:
//
//   void fx_func(CPUState *ctx) {
//       PSX_FN_ENTER(ctx)
//           PSX_RESUME_AT(0x80010010, L_80010010)
//       PSX_FN_FRESH(0x80010000)
//       PSX_BLOCK(ctx, 0x80010000, 4);
//       PSX_ADDIU(ctx, 29, 29, -8);
//       ...
//       PSX_BLOCK_END(ctx, 0x80010020);
//       PSX_JUMP_OUT(ctx, 0x80010020);
//   L_80010010:
//       ...
//   }
//
// Locals must not live across labels: everything is kept in ctx, as the
// translator does.
#include <cstdint>

#include "gpu/gte/gte.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_icache.h"
#include "runtime/dirty_ram/precise_slice.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/traps.h"
#include "runtime/psx_contract.h"
#include "runtime/psx_dispatch_tables.h"

#define PSX_M(reg) (1u << (reg))

static inline uint32_t psx_fx_take_resume(CPUState *ctx) {
    uint32_t resume = ctx->pc;
    ctx->pc = 0;
    return resume;
}

static inline void psx_fx_set(CPUState *ctx, int reg, uint32_t value) {
    if (reg) ctx->r[reg] = value;
}

static inline uint32_t psx_fx_sext16(int32_t imm) { return (uint32_t)(int32_t)(int16_t)imm; }

// --- entry, resume and exit ---
// Entry: count the function on the host stack, then resume at the label pc names.
#define PSX_FN_ENTER(ctx) \
    g_psx_cyc_bb_defer++; \
    switch (psx_fx_take_resume(ctx)) {
#define PSX_RESUME_AT(addr, label) \
    case (addr): goto label;
// A pc without a label runs the function from the top.
#define PSX_FN_FRESH(self) \
    default: break;        \
        }                  \
        g_psx_last_fn_entry = (self);

// The exit sequence.
#define PSX_LEAVE(ctx)          \
    do {                        \
        psx_cyc_bb_defer_end(); \
        return;                 \
    } while (0)

// --- blocks ---
// Block start: the slice check, then the I-cache fetch of its first instruction.
#define PSX_BLOCK(ctx, addr, count)                                                                 \
    do {                                                                                            \
        if (g_psx_precise_slice && psx_slice_block_impl((ctx), (addr), (count), 0)) PSX_LEAVE(ctx); \
        psx_icache_fetch((ctx), (addr));                                                            \
    } while (0)
// A later instruction of the block that begins a 16-byte line.
#define PSX_LINE(ctx, addr) psx_icache_fetch((ctx), (addr))
// Block end after the delay slot: commit, then the safe point for the next block.
#define PSX_BLOCK_END(ctx, next)                \
    do {                                        \
        psx_cyc_batch_flush();                  \
        psx_check_interrupts_at((ctx), (next)); \
    } while (0)
// Control leaves the function for the dispatcher.
#define PSX_JUMP_OUT(ctx, target) \
    do {                          \
        (ctx)->pc = (target);     \
        PSX_LEAVE(ctx);           \
    } while (0)
// Running off the end into the next function's entry (no block end).
#define PSX_RUN_OFF_END(ctx, next_entry, next_fn)  \
    do {                                           \
        if (psx_game_text_native_ok(next_entry)) { \
            next_fn(ctx);                          \
        } else {                                   \
            (ctx)->pc = (next_entry);              \
        }                                          \
        PSX_LEAVE(ctx);                            \
    } while (0)

// --- instructions (each is stepped, then performs its effect) ---
#define PSX_NOP(ctx) psx_cyc_step((ctx), 0)
#define PSX_ADDIU(ctx, rt, rs, imm)                                 \
    do {                                                            \
        psx_cyc_step((ctx), PSX_M(rt) | PSX_M(rs));                 \
        psx_fx_set((ctx), (rt), (ctx)->r[rs] + psx_fx_sext16(imm)); \
    } while (0)
#define PSX_LUI(ctx, rt, imm)                           \
    do {                                                \
        psx_cyc_step((ctx), PSX_M(rt));                 \
        psx_fx_set((ctx), (rt), (uint32_t)(imm) << 16); \
    } while (0)
#define PSX_ADDU(ctx, rd, rs, rt)                               \
    do {                                                        \
        psx_cyc_step((ctx), PSX_M(rd) | PSX_M(rs) | PSX_M(rt)); \
        psx_fx_set((ctx), (rd), (ctx)->r[rs] + (ctx)->r[rt]);   \
    } while (0)
// JAL: r31 = the address after the delay slot.
#define PSX_JAL(ctx, insn_addr)         \
    do {                                \
        psx_cyc_step((ctx), PSX_M(31)); \
        (ctx)->r[31] = (insn_addr) + 8; \
    } while (0)
// JR / branches: only stepped here; the transfer follows the delay slot.
#define PSX_JR(ctx, rs) psx_cyc_step((ctx), PSX_M(rs))

// Loads (not stepped: the timed load consumes the issue cycle).
#define PSX_LW(ctx, rt, rs, off, insn_addr)                                         \
    do {                                                                            \
        uint32_t psx_a_ = (ctx)->r[rs] + psx_fx_sext16(off);                        \
        if (psx_a_ & 3) psx_unaligned_access((ctx), psx_a_, (insn_addr));           \
        psx_fx_set((ctx), (rt), psx_cyc_load_word((ctx), psx_a_, (rt), PSX_M(rs))); \
    } while (0)
#define PSX_LBU(ctx, rt, rs, off)                                                          \
    do {                                                                                   \
        uint32_t psx_a_ = (ctx)->r[rs] + psx_fx_sext16(off);                               \
        psx_fx_set((ctx), (rt), psx_cyc_load_byte((ctx), psx_a_, (rt), PSX_M(rs)) & 0xFF); \
    } while (0)

// Stores: stepped, then the store pc is noted before the bus callback.
#define PSX_SW(ctx, rt, rs, off, insn_addr)                               \
    do {                                                                  \
        psx_cyc_step((ctx), PSX_M(rt) | PSX_M(rs));                       \
        uint32_t psx_a_ = (ctx)->r[rs] + psx_fx_sext16(off);              \
        g_debug_last_store_pc = (insn_addr);                              \
        if (psx_a_ & 3) psx_unaligned_access((ctx), psx_a_, (insn_addr)); \
        (ctx)->write_word(psx_a_, (ctx)->r[rt]);                          \
    } while (0)

// COP2 command (the instruction's low 25 bits): the GTE is told the
// instruction's own address, which ctx->pc does not hold in generated code.
#define PSX_COP2(ctx, insn_addr, command)              \
    do {                                               \
        psx_cyc_step((ctx), 0);                        \
        gte_execute_at((ctx), (command), (insn_addr)); \
    } while (0)

// SYSCALL: pc names the instruction; a non-zero result leaves with pc set.
#define PSX_SYSCALL(ctx, insn_addr, code)               \
    do {                                                \
        psx_cyc_step((ctx), 0);                         \
        (ctx)->pc = (insn_addr);                        \
        if (psx_syscall((ctx), (code))) PSX_LEAVE(ctx); \
    } while (0)
