// Guest TCBs: validity, the kernel's current-thread cell, save and restore.
#include <cstdint>

#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/traps.h"
#include "runtime/machine/psx_services.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "runtime/scheduler/psx_scheduler_internal.h"

// Moves a guest thread's registers between the live CPU state and its TCB in guest memory. The
// kernel's cells are read afresh on each call, so nothing here caches which thread is current. A
// save pushes the SR mode stack and a restore pops it, so the two must stay mirror images. Both
// refuse the exception sentinel as a resume PC and log to a ring.
PsxThreadCtxEntry g_thread_ctx_ring[PSX_SCHED_RING];
uint64_t g_thread_ctx_ring_seq = 0;

constexpr uint32_t CURRENT_THREAD_CELL = 0x108;  // address of the record holding the current TCB
constexpr uint32_t TCB_ARRAY_CELL = 0x110;
constexpr uint32_t TCB_ARRAY_SIZE_CELL = 0x114;

// The subtraction is unsigned, so an address below the array wraps to a huge offset and fails the
// size test.
int psx_sched_tcb_valid(uint32_t tcb) {
    uint32_t base = psx_read_word(TCB_ARRAY_CELL), size = psx_read_word(TCB_ARRAY_SIZE_CELL);
    return base && size && tcb - base < size && (tcb - base) % PSX_TCB_BYTES == 0;
}

uint32_t psx_sched_current_tcb() {
    uint32_t cell = psx_read_word(CURRENT_THREAD_CELL);
    // The cell holds a pointer, hence the second read; the mask strips its segment bits,
    // 0x80001234 becoming 0x00001234.
    return cell ? psx_read_word(cell & 0x1FFFFFFFu) : 0;
}

void psx_sched_set_current_tcb(uint32_t tcb) {
    uint32_t cell = psx_read_word(CURRENT_THREAD_CELL);
    if (cell) psx_write_word(cell & 0x1FFFFFFFu, tcb);
}

void sched_sentinel_fatal(uint32_t tcb, const char *where) {
    trap_crashf("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", PSX_EXC_RETURN_SENTINEL, tcb,
                where);
}

static void note_context(uint8_t kind, uint32_t tcb, uint32_t resume, const CPUState *ctx) {
    // The sequence number keeps counting past the ring size, so a new entry overwrites the oldest.
    PsxThreadCtxEntry &e = g_thread_ctx_ring[g_thread_ctx_ring_seq % PSX_SCHED_RING];
    e = PsxThreadCtxEntry{
        (uint32_t)g_thread_ctx_ring_seq, (uint32_t)s_frame_count, kind, tcb, resume, ctx->r[29], ctx->r[31],
        ctx->cop0[PSX_COP0_SR],          ctx->cop0[PSX_COP0_EPC]};
    g_thread_ctx_ring_seq++;
}

// r26 (k0) belongs to the kernel's exception code: never saved, restored as the resume PC.
void psx_save_context_to_tcb(CPUState *ctx, uint32_t tcb, uint32_t resume_pc) {
    // Checked before the first write, so a bad PC leaves the TCB untouched.
    if (resume_pc == PSX_EXC_RETURN_SENTINEL) sched_sentinel_fatal(tcb, "save_context_to_tcb");
    for (uint32_t i = 1; i < 32; i++) {
        if (i != 26) ctx->write_word(tcb + PSX_TCB_FIELD_REGS + 4 * i, ctx->r[i]);
    }
    uint32_t sr = ctx->cop0[PSX_COP0_SR];
    ctx->write_word(tcb + PSX_TCB_FIELD_RESUME_PC, resume_pc);
    ctx->write_word(tcb + PSX_TCB_FIELD_HI, ctx->hi);
    ctx->write_word(tcb + PSX_TCB_FIELD_LO, ctx->lo);
    // Low bits 0x05 are stored as 0x14 and restored as 0x05; the old pair in bits 4-5 is lost.
    ctx->write_word(tcb + PSX_TCB_FIELD_SR, (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu));  // mode stack pushed
    ctx->write_word(tcb + PSX_TCB_FIELD_CAUSE, ctx->cop0[PSX_COP0_CAUSE]);
    note_context(0, tcb, resume_pc, ctx);
}

// Returns the resume PC without setting ctx->pc, which is left to the caller.
uint32_t psx_restore_context_from_tcb(CPUState *ctx, uint32_t tcb) {
    for (uint32_t i = 1; i < 32; i++) {
        if (i != 26) ctx->r[i] = ctx->read_word(tcb + PSX_TCB_FIELD_REGS + 4 * i);
    }
    ctx->hi = ctx->read_word(tcb + PSX_TCB_FIELD_HI);
    ctx->lo = ctx->read_word(tcb + PSX_TCB_FIELD_LO);
    uint32_t sr = ctx->read_word(tcb + PSX_TCB_FIELD_SR);
    ctx->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu);  // mode stack popped
    ctx->cop0[PSX_COP0_CAUSE] = ctx->read_word(tcb + PSX_TCB_FIELD_CAUSE);
    // Must follow the Cause load, which brings back pending bits as they stood at the save.
    psx_irq_refresh_cause_ip2();
    uint32_t resume = ctx->read_word(tcb + PSX_TCB_FIELD_RESUME_PC);
    ctx->r[26] = resume;
    if (resume == PSX_EXC_RETURN_SENTINEL) sched_sentinel_fatal(tcb, "restore_context_from_tcb");
    note_context(1, tcb, resume, ctx);
    return resume;
}

void psx_sched_save_context(CPUState *ctx, uint32_t tcb, uint32_t resume_pc) {
    psx_save_context_to_tcb(ctx, tcb, resume_pc);
}
