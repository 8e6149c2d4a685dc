// Interrupt delivery through the guest's own exception handler: enter the
// exception state, choose EPC, run the handler nested on the host stack and
// come back by a long jump when it executes RFE.
//
// RULE: a long jump crosses every frame between a handler's RFE and the jump
// point set here (dispatcher, interpreter, device service, generated code).
// Those frames, and the frames of this file, hold plain data only: no object
// with a non-trivial destructor may live in them.
#include "runtime/interrupts/interrupt_delivery.h"
#include "platform/env/psx_env.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/debug_hooks.h"
#include "gpu/processor/gpu.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/dma/dma.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/traps.h"
#include "runtime/machine/lockstep.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch_entry.h"
#include "runtime/psx_dispatch_tables.h"
#include "runtime/scheduler/psx_fiber.h"
#include "runtime/scheduler/psx_scheduler.h"

// Raised by one for each delivery or nested vector run in progress and lowered when its handler
// has finished. deferred_exception_longjmp halts when this and in_exception both say that no
// handler runs.
int32_t exception_nest_depth = 0;
int32_t g_rfe_escape_pending = 0;
uint32_t g_exc_escape_reason = 0;
uint32_t g_exception_real_epc = 0;
uint64_t g_psx_bail_anomaly = 0;
IrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING];
uint64_t g_irqctx_seq = 0;

// Fiber whose host stack holds the frame that set exception_jmpbuf. A long jump is valid only on
// that stack, so an escape begun on another fiber has to switch here first.
static void *g_exception_owner_fiber = nullptr;
// Status another fiber left for the owner fiber to jump with; 0 means none, so an escape status
// must be nonzero.
static int32_t g_pending_exception_longjmp = 0;
// The jump point of the innermost handler. run_handler_nested copies the outer one aside and puts
// it back, which lets an interrupted handler still escape to its own level.
static std::jmp_buf exception_jmpbuf;
static uint64_t g_exc_setjmp_epoch = 0;
uint64_t g_irq_deliver_count = 0, g_vblank_deliver_count = 0, g_cdrom_deliver_count = 0;
static uint64_t s_exception_entries = 0;
static int s_clear_resume_latch = -1;   // PSX_EXC_CLEAR_RESUME_LATCH
static int s_same_thread_restore = -2;  // PSX_SAME_THREAD_RESTORE: -2 unread, -1 automatic, 0..3
static int s_defer_switch = -1;         // PSX_DEFER_SWITCH

constexpr uint32_t TCB_IN_USE = 0x4000;
constexpr uint32_t CURRENT_THREAD_CELL = 0x108;  // kernel word holding the current-thread cell's address
constexpr uint64_t COOLDOWN_UNACKNOWLEDGED = 8192;
constexpr uint64_t COOLDOWN_DEFAULT = 128;

enum EscapeReason : uint32_t { ESC_NONE = 0, ESC_RFE = 1, ESC_SYSCALL = 2, ESC_SENTINEL = 3 };

static int clear_resume_latch() {
    if (s_clear_resume_latch < 0) s_clear_resume_latch = int(psx_env_int(PsxEnv::PSX_EXC_CLEAR_RESUME_LATCH));
    return s_clear_resume_latch;
}

// A mode from 0 to 3 set in the environment wins. Automatic mode is decided at each call, because
// the netplay and self-check flags can change while the program runs: 3 with either of them on,
// else 1.
static int same_thread_restore_mode() {
    if (s_same_thread_restore == -2) {
        int64_t m = -1;
        psx_env_number(PsxEnv::PSX_SAME_THREAD_RESTORE, &m);
        s_same_thread_restore = int(m);
    }
    if (s_same_thread_restore >= 0) return s_same_thread_restore;
    return (g_psx_netplay_active || g_psx_selfcheck_active) ? 3 : 1;
}

static int defer_switch_on() {
    if (s_defer_switch < 0) s_defer_switch = psx_env_flag(PsxEnv::PSX_DEFER_SWITCH);
    return s_defer_switch;
}

// Compares the physical part of two addresses: 0x80010000 and 0xA0010000 differ only in bit 29, so
// they match.
static bool same29(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// Each cache goes back to its own unread marker. For the restore mode that is -2, since -1 there
// already means automatic.
void psx_irq_delivery_forget_switches() {
    s_clear_resume_latch = -1;
    s_same_thread_restore = -2;
    s_defer_switch = -1;
    psx_env_forget({PsxEnv::PSX_EXC_CLEAR_RESUME_LATCH, PsxEnv::PSX_SAME_THREAD_RESTORE, PsxEnv::PSX_DEFER_SWITCH});
}

uint64_t psx_exception_setjmp_epoch() { return g_exc_setjmp_epoch; }
uint64_t psx_irq_exception_entries() { return s_exception_entries; }

void psx_irq_delivery_reset() {
    exception_nest_depth = 0;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = ESC_NONE;
    g_exception_real_epc = 0;
    g_pending_exception_longjmp = 0;
    g_exception_owner_fiber = nullptr;
}

// --- escapes ---

// Every escape below long-jumps to the jump point of run_handler_nested; see the
// RULE at the top: the frames it abandons hold no object with a destructor.
[[noreturn]] static void deferred_exception_longjmp(int status, uint64_t value) {
    g_psx_services.overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch, value);
    // With no handler running, exception_jmpbuf describes a frame that has returned, and jumping
    // to it would be undefined behaviour.
    if (!in_exception && exception_nest_depth <= 0) psx_fatal_halt("exception escape with no guest handler running");
    void *current = psx_fiber_current();
    // The status has to be stored before the switch, as the owner fiber reads it in
    // psx_exception_take_pending_escape and makes the jump itself.
    if (g_exception_owner_fiber && current != g_exception_owner_fiber) {
        g_pending_exception_longjmp = status;  // the owner fiber jumps when it resumes
        psx_fiber_switch(g_exception_owner_fiber);
    }
    std::longjmp(exception_jmpbuf, status);
}

uint32_t psx_rfe_mark_escape() {
    if (in_exception) {
        g_rfe_escape_pending = 1;
        // A sentinel reason is kept: it records that EPC held no real address, and
        // psx_rfe_escape_check decides later whether the handler left for a real one.
        if (g_exc_escape_reason != ESC_SENTINEL) g_exc_escape_reason = ESC_RFE;
    }
    return in_exception;
}

void psx_rfe_escape_check(CPUState *ctx) {
    // When pc is the sentinel no jump is made and the reason stays as it is, so decide_restore can
    // still see a sentinel exit.
    if (!g_rfe_escape_pending || !in_exception || ctx->pc == PSX_EXC_RETURN_SENTINEL) return;
    // The flag stays set on a foreign fiber, so a later check on the owner fiber can still take
    // the escape.
    if (g_exception_owner_fiber && psx_fiber_current() != g_exception_owner_fiber) return;
    g_rfe_escape_pending = 0;
    // The handler left for a real pc although it was given the sentinel as EPC. Changing the
    // reason sends decide_restore through its thread and pc rules instead of the unconditional
    // restore.
    if (g_exc_escape_reason == ESC_SENTINEL) g_exc_escape_reason = ESC_RFE;
    g_psx_services.overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch, ctx->pc);
    std::longjmp(exception_jmpbuf, 1);
}

void psx_exception_longjmp() { deferred_exception_longjmp(1, 0); }

void psx_exception_take_pending_escape() {
    int32_t status = g_pending_exception_longjmp;
    if (!status || psx_fiber_current() != g_exception_owner_fiber) return;
    // Cleared before the jump, since nothing after the jump runs and the same escape would
    // otherwise be taken again.
    g_pending_exception_longjmp = 0;
    g_psx_services.overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch, 0);
    std::longjmp(exception_jmpbuf, status);
}

int psx_restore_state_escape() {
    if (!in_exception) return 0;
    // Status 2 makes run_handler_nested dispatch again from the restored ctx->pc instead of ending
    // the handler. Control does not come back here.
    deferred_exception_longjmp(2, 0);
}

// Steps 11-13 of a delivery: run the handler nested with its own jump point,
// then put back everything the outer level had.
static void run_handler_nested(CPUState *ctx, uint32_t handler, IrqCtxRecord *rec) {
    // These locals are set before setjmp and not changed after it, which keeps their values
    // defined when a long jump returns into this frame.
    void *saved_owner = g_exception_owner_fiber;
    g_exception_owner_fiber = psx_fiber_current();
    int32_t saved_pending_longjmp = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    // A call bail left over from the interrupted code must not act on the handler. It is counted
    // and dropped, and not put back afterwards.
    if (g_psx_call_bail) {
        g_psx_call_bail = 0;
        g_psx_bail_anomaly++;
    }
    int32_t saved_interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    uint32_t saved_safe_resume = g_dirty_safe_resume_pc;
    // Read once into a local, so that the clearing here and the restoring at the end agree even if
    // the switch is forgotten in between.
    int clear_latch = clear_resume_latch();
    if (clear_latch) g_dirty_safe_resume_pc = 0;
    std::jmp_buf saved_jmpbuf;
    std::memcpy(saved_jmpbuf, exception_jmpbuf, sizeof saved_jmpbuf);
    int32_t saved_phase = g_exec_phase;
    g_exec_phase = 3;
    int saved_depth = g_psx_dispatch_depth;
    // The handler starts as a fresh top-level dispatch; the outer depth returns once it is done.
    g_psx_dispatch_depth = 0;
    g_exc_setjmp_epoch++;

    // volatile keeps the value in memory, where a long jump cannot roll it back as it can a
    // register.
    volatile uint32_t next = handler;
    for (;;) {
        // Set anew on each pass, so a handler that runs on after a state restore can escape again.
        int status = setjmp(exception_jmpbuf);
        if (status == 0) {
            psx_dispatch(ctx, next);
            break;
        }
        // The frames crossed by the long jump never got to lower the depth, so it is set back by
        // hand.
        g_psx_dispatch_depth = 0;
        if (status != 2) break;           // RFE, syscall or sentinel escape: the handler is done
        if (rec) rec->restore_escapes++;  // a state restore: run on from the restored pc
        next = ctx->pc;
    }

    g_dirty_interp_active = saved_interp_active;
    if (clear_latch) g_dirty_safe_resume_pc = saved_safe_resume;
    g_pending_exception_longjmp = saved_pending_longjmp;
    g_exception_owner_fiber = saved_owner;
    std::memcpy(exception_jmpbuf, saved_jmpbuf, sizeof saved_jmpbuf);
    g_exec_phase = saved_phase;
    g_psx_dispatch_depth = saved_depth;
}

// Only the host-side delivery state is set up and put back here. COP0 and the general registers
// are not touched, so what the handler leaves in them stays, and SR must already be in the form
// the vector expects.
void psx_exception_run_nested(CPUState *ctx, uint32_t vector, uint32_t epc) {
    uint32_t outer_in_exception = in_exception;
    uint32_t outer_reason = g_exc_escape_reason;
    uint32_t outer_epc = g_exception_real_epc;
    in_exception = 1;
    exception_nest_depth++;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = ESC_NONE;
    g_exception_real_epc = epc;
    run_handler_nested(ctx, vector, nullptr);
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = outer_reason;
    g_exception_real_epc = outer_epc;
    if (exception_nest_depth > 0) exception_nest_depth--;
    in_exception = outer_in_exception;
}

// --- delivery ---

static uint32_t current_thread_tcb() {
    // Two steps: the word at 0x108 gives the cell's address, and the cell gives the TCB. A cell at
    // 0x8000E000 is read at physical 0x0000E000. A result of 0 means no thread is known, and
    // callers treat it as neither the same thread nor a switch.
    uint32_t cell = psx_read_word(CURRENT_THREAD_CELL);
    return cell ? psx_read_word(cell & 0x1FFFFFFFu) : 0;
}

// RAM resume pcs are accepted as they are; a ROM pc only when the BIOS table can run it.
static bool resume_pc_acceptable(uint32_t pc) {
    // Zero stands for no resume point, and instructions lie on 4-byte boundaries. A refused pc
    // makes the delivery fall back to the sentinel EPC.
    if (!pc || (pc & 3)) return false;
    uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys < PSX_RAM_SIZE) return true;
    return phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu && psx_is_dispatchable(pc) && psx_bios_table_find(phys);
}

// The handler named by the two instructions of the RAM exception vector.
static uint32_t handler_address(CPUState *ctx, uint32_t sr_old) {
    if (sr_old & PSX_SR_BEV) return 0xBFC00180u;
    uint32_t hi = ctx->read_word(0x80000080), lo = ctx->read_word(0x80000084);
    // The low half is sign-extended, as the second instruction would do: immediates 0x8001 and
    // 0x8000 give 0x80010000 - 0x8000 = 0x80008000.
    uint32_t address = (hi << 16) + (uint32_t)(int32_t)(int16_t)(lo & 0xFFFF);
    uint32_t reg = (lo >> 16) & 31;
    // Register 0 is skipped because it must stay zero. The caller saves the context before this
    // write, so a restore also brings back the interrupted value of this register.
    if (reg) ctx->r[reg] = address;  // as the vector's own instructions would have set it
    return address;
}

static IrqCtxRecord &start_record(CPUState *ctx, uint32_t resume) {
    // Sequence 4096 lands on slot 0 again and replaces the oldest record. Clearing the slot first
    // keeps exit values of an older delivery from showing up in a handler that has not finished.
    IrqCtxRecord &rec = g_irqctx_ring[g_irqctx_seq % PSX_IRQCTX_RING];
    rec = IrqCtxRecord{};
    rec.seq = g_irqctx_seq++;
    rec.cycle = psx_get_cycle_count();
    rec.frame = (uint32_t)s_frame_count;
    rec.i_stat = i_stat;
    rec.i_mask = i_mask;
    rec.sr = ctx->cop0[PSX_COP0_SR];
    rec.word_79d44 = ctx->read_word(0x80079D44);
    rec.cdrom_dma_active = (uint32_t)dma_cdrom_transfer_active();
    rec.vblank_pending = i_stat & i_mask & 1;
    rec.dma_depth = (uint32_t)g_dma_exec_depth;
    rec.resume_candidate = resume;
    rec.sp = ctx->r[29];
    rec.pump_site = g_cosim_dirty_pump_site;
    return rec;
}

struct SavedContext {
    uint32_t r[32];
    uint32_t hi, lo;
};

// ctx->pc and COP0 are left alone; a caller that wants them back sets them itself.
static void restore_registers(CPUState *ctx, const SavedContext &saved) {
    std::memcpy(ctx->r, saved.r, sizeof saved.r);
    ctx->hi = saved.hi;
    ctx->lo = saved.lo;
}

// Step 15: how much of the interrupted context comes back.
static void decide_restore(CPUState *ctx, const SavedContext &saved, bool same, IrqCtxRecord &rec) {
    // Read before the latched resume below can replace ctx->pc, so the record shows where the
    // handler really left.
    uint32_t reason = g_exc_escape_reason, epc = g_exception_real_epc, exit_pc = ctx->pc;
    rec.exit_pc = exit_pc;
    rec.exit_reason = reason;
    rec.v0_exit = ctx->r[2];
    rec.v1_exit = ctx->r[3];
    rec.ra_exit = ctx->r[31];
    rec.v0_saved = saved.r[2];
    rec.v1_saved = saved.r[3];
    rec.ra_saved = saved.r[31];
    bool escaped = reason == ESC_RFE || reason == ESC_SYSCALL;
    int mode = same_thread_restore_mode();
    bool restore = false, same_rule = false;
    // EPC was no real address, so there is no pc to compare; the interrupted registers come back
    // whatever the mode.
    if (reason == ESC_SENTINEL) {
        restore = true;
    } else if (epc == PSX_EXC_RETURN_SENTINEL && same && escaped) {
        // Latched resume: the interrupted code continues where the check latched it.
        if (psx_scheduler_top_level_resume_active()) {
            // The compiled resume pc goes first, then the pc of the last check. With neither, pc
            // stays as the handler left it.
            if (s_compiled_interrupt_resume_pc) {
                ctx->pc = s_compiled_interrupt_resume_pc;
            } else if (s_last_interrupt_check_pc) {
                ctx->pc = s_last_interrupt_check_pc;
            }
        } else {
            ctx->pc = 0;
        }
        restore = same_rule = true;
    } else if (mode == 1) {
        // Mode 1 goes by address alone. With EPC 0x80012340, leaving at 0x80012340 restores the
        // registers, while leaving at 0x80045678 keeps those the handler loaded, as when it
        // resumes another thread.
        restore = same_rule = epc && same29(exit_pc, epc);
    } else if (mode == 2) {
        restore = same_rule = epc && same29(exit_pc, epc) && same;
    } else if (mode == 3) {
        // Mode 3 ignores the exit pc: an RFE or syscall escape with the same TCB before and after
        // is enough.
        restore = same_rule = escaped && same;
    }
    if (restore) restore_registers(ctx, saved);
    rec.restored = restore;
    rec.same_thread = same_rule;
}

// The first matching case wins. If I_STAT is 0x80 at entry and after the handler, and enabled, the
// long wait applies although SIO0 is pending. If it went from 0x81 to 0x01, bit 0x80 was
// acknowledged and the cooldown is 0.
static void set_cooldown(uint32_t istat_entry) {
    uint64_t now = psx_get_cycle_count();
    if ((i_stat & i_mask) && i_stat == istat_entry) {
        post_exception_cooldown_until = now + COOLDOWN_UNACKNOWLEDGED;  // the handler acknowledged nothing
    } else if ((((istat_entry & ~i_stat) | (i_stat & i_mask)) & 0x80) != 0) {
        post_exception_cooldown_until = 0;  // SIO0 acknowledged or pending: keep its byte timing
    } else {
        post_exception_cooldown_until = now + COOLDOWN_DEFAULT;
    }
}

// Step 20: a guest thread switch the handler made.
static void switch_thread_after_handler(CPUState *ctx, const SavedContext &saved, uint32_t sr_old, uint32_t before,
                                        uint32_t after) {
    if (!psx_hle_scheduler_enabled() || !before || !after || before == after) return;
    // The first word of the new TCB must be exactly the in-use value; otherwise the pointer is not
    // taken as a thread to run.
    if (psx_read_word(after & 0x1FFFFFFFu) != TCB_IN_USE) return;
    if (g_psx_services.overlay_loader_shadow_native_thread_switch_bail()) return;
    uint32_t epc = g_exception_real_epc;
    bool nested_runs = g_psx_dispatch_depth || g_call_unit_depth;
    // Deferring applies only while dispatches or call units are still running on the host stack.
    // The mask refuses an EPC in the first 64 KB of memory: 0x8000C000 gives 0, 0x80010000 gives
    // 0x10000.
    if (defer_switch_on() && (epc & 0x1FFF0000u) && nested_runs && epc && !(epc & 3) &&
        epc != PSX_EXC_RETURN_SENTINEL && psx_is_dispatchable(epc)) {
        // The interrupted thread runs on until a later check performs the switch.
        restore_registers(ctx, saved);
        ctx->cop0[PSX_COP0_SR] = sr_old;
        ctx->pc = epc;
        // The handler already made the new thread current. Until the switch is carried out the old
        // one keeps running, so it must be current again, and psx_irq_complete_deferred_switch
        // cancels the switch if it is not.
        psx_sched_set_current_tcb(before);
        s_defer_switch_from = before;
        s_defer_switch_target = after;
        s_defer_switch_pending = 1;
        s_compiled_interrupt_resume_pc = 0;
        return;
    }
    // This pc belongs to the interrupted thread and must not be used as a resume point once the
    // new thread runs.
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    psx_scheduler_escape(1, after, 0);
}

void psx_irq_deliver(CPUState *ctx, int flush_present) {
    uint32_t resume = psx_irq_resume_pc();
    event_ring_record_aux(1, 0, resume);  // "IRQ_DELIVER"
    g_irq_deliver_count++;
    uint32_t pending = i_stat & i_mask;
    if (pending & 1) g_vblank_deliver_count++;
    if (pending & 4) g_cdrom_deliver_count++;
    // With no latched pc, ctx->pc serves as the resume point while a top-level resume is active.
    if (!resume && psx_scheduler_top_level_resume_active()) resume = ctx->pc;
    IrqCtxRecord &rec = start_record(ctx, resume);
    rec.flush_present = flush_present;
    ls_note_exception_entry();

    uint32_t outer_in_exception = in_exception;
    uint32_t outer_epc = g_exception_real_epc, outer_reason = g_exc_escape_reason;  // a nested delivery keeps them
    in_exception = 1;
    exception_nest_depth++;
    s_exception_entries++;
    uint32_t istat_entry = i_stat;
    ctx->cop0[PSX_COP0_CAUSE] &= ~0x7Cu;  // exception code 0: interrupt
    psx_irq_refresh_cause_ip2();
    g_rfe_escape_pending = 0;
    uint32_t sr_old = ctx->cop0[PSX_COP0_SR];
    // Pushes the three mode pairs of SR by one and clears the current pair, which gives kernel
    // mode with interrupts off. Low bits 0x01 become 0x04, and 0x05 become 0x14.
    ctx->cop0[PSX_COP0_SR] = (sr_old & ~0x3Fu) | ((sr_old << 2) & 0x3Cu);

    uint32_t epc;
    if (resume_pc_acceptable(resume)) {
        epc = resume;
        g_exc_escape_reason = ESC_NONE;
    } else {
        ctx->write_word(PSX_EXC_RETURN_SENTINEL, 0);
        epc = PSX_EXC_RETURN_SENTINEL;
        g_exc_escape_reason = ESC_SENTINEL;
    }
    ctx->cop0[PSX_COP0_EPC] = epc;
    // The guest can rewrite the COP0 register, so decide_restore compares against this copy.
    g_exception_real_epc = epc;
    rec.epc = epc;

    SavedContext saved;
    // Must come before handler_address, which may overwrite a register.
    std::memcpy(saved.r, ctx->r, sizeof saved.r);
    saved.hi = ctx->hi;
    saved.lo = ctx->lo;
    uint32_t tcb_before = current_thread_tcb();
    uint32_t handler = handler_address(ctx, sr_old);

    run_handler_nested(ctx, handler, &rec);

    uint32_t tcb_after = current_thread_tcb();
    // A TCB of 0 on both sides does not count as the same thread.
    decide_restore(ctx, saved, tcb_before && tcb_before == tcb_after, rec);
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = ESC_NONE;
    uint32_t &sr = ctx->cop0[PSX_COP0_SR];
    // Low bits 0x04 become 0x01 here, which brings the interrupted pair back to the bottom.
    if (!(sr & 1)) sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);  // no RFE popped the mode stack
    if (exception_nest_depth > 0) exception_nest_depth--;
    in_exception = outer_in_exception;
    set_cooldown(istat_entry);
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
    // This may leave through the scheduler and not return, so SR, nesting and cooldown are settled
    // first. A nested delivery does not switch, because the outer handler is still running on the
    // host stack.
    if (!outer_in_exception) switch_thread_after_handler(ctx, saved, sr_old, tcb_before, tcb_after);
    if (flush_present && !s_defer_switch_pending) gpu_vblank_flush_present();
    // The outer handler's own decide_restore still needs these two values.
    g_exception_real_epc = outer_epc;
    g_exc_escape_reason = outer_reason;
}

int psx_irq_complete_deferred_switch(CPUState *ctx) {
    if (!s_defer_switch_pending || !psx_hle_scheduler_enabled()) return 0;
    uint32_t from = s_defer_switch_from, target = s_defer_switch_target, pc = s_last_interrupt_check_pc;
    // If another thread has become current, the registers in ctx are no longer those of the old
    // thread and must not be saved into its TCB.
    if (!from || !target || from != psx_sched_current_tcb()) {
        s_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;  // cancelled
        return 0;
    }
    // The three switch variables stay set, so a later check with a usable pc tries again.
    if (!pc || (pc & 3) || g_cosim_dirty_pump_site || !psx_is_dispatchable(pc)) return 0;  // later
    if (g_psx_services.overlay_loader_shadow_native_thread_switch_bail()) return 1;
    // Cleared before the escape, because control does not return here afterwards.
    s_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
    // The old thread's context is saved with the pc of this check, which is where it will continue
    // when it is scheduled again.
    psx_sched_save_context(ctx, from, pc);
    psx_sched_set_current_tcb(target);
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    psx_scheduler_escape(1, target, 0);
}

void interrupts_log_last_vblank_irqctx(const char *tag) {
    // Limits the walk to slots that were filled. With 4100 deliveries made, the newest record is
    // at index 4099 % 4096 = 3, and the walk goes backwards from there.
    uint64_t n = g_irqctx_seq < PSX_IRQCTX_RING ? g_irqctx_seq : PSX_IRQCTX_RING;
    for (uint64_t i = 0; i < n; i++) {
        const IrqCtxRecord &r = g_irqctx_ring[(g_irqctx_seq - 1 - i) % PSX_IRQCTX_RING];
        if (!r.vblank_pending) continue;
        std::fprintf(stderr,
                     "psxtovrel: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     tag ? tag : "?", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.restored, r.same_thread,
                     r.exit_reason, r.exit_pc, r.epc, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved);
        std::fflush(stderr);
        return;
    }
}
