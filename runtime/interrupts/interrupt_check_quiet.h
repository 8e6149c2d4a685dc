#pragma once
// The safe point's commonest pass, inline for the callers that run it at every
// block end: nothing to commit, no handler running, nothing pending and no
// deferred switch (with the idle skip not known off, the skip's note runs out
// of line; under netplay, with no present deferred to the pass, it also
// latches its resume address). It counts the pass exactly as
// psx_check_interrupts would; anything else takes the full check.
#include <cstdint>

#include "gpu/processor/gpu.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/interrupt_check_state.h"
#include "runtime/machine/lockstep.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_contract.h"

// Savestate, rollback, self-check, rewind and debug-server polls.
void psx_irq_maintenance_polls(CPUState *ctx, uint32_t pc);
// The pass below with the idle-loop skip switched on: the skip's note, and the
// rest of the check when the skip brought an interrupt. Always true.
bool psx_check_interrupts_idle_pass(CPUState *ctx);

// A fast pass: host services are polled every 16,384 of them.
[[gnu::always_inline]] inline void psx_irq_fast_pass(CPUState *ctx) {
    g_irq_check.fast_maintenance++;
    if ((g_irq_check.fast_maintenance & kPsxHostPollMask) == 0)
        psx_irq_maintenance_polls(ctx, s_compiled_interrupt_resume_pc);
}

// No handler running, nothing pending, no deferred switch.
[[gnu::always_inline]] inline bool psx_irq_nothing_pending(CPUState *ctx) {
    uint32_t soft = ctx->cop0[PSX_COP0_CAUSE] & ctx->cop0[PSX_COP0_SR] & 0x300u;
    return !(in_exception | s_defer_switch_pending | (i_stat & i_mask) | soft);
}

// What a quiet pass without the idle skip counts and polls.
[[gnu::always_inline]] inline void psx_irq_quiet_pass(CPUState *ctx) {
    g_irq_check.entries++;
    g_irq_check.fast_none++;
    psx_irq_fast_pass(ctx);
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

// Netplay's quiet pass, as psx_check_interrupts takes it with nothing pending:
// the resume address latched, no delivery needed, the quiet pass (the idle
// skip never runs under netplay). False, having changed nothing, while a
// present is deferred to the pass: the full check runs it.
[[gnu::always_inline]] inline bool psx_irq_netplay_quiet_pass(CPUState *ctx) {
    if (g_gpu_present_pending > 0) return false;
    if (const uint32_t pc = psx_irq_resume_pc()) s_last_interrupt_check_pc = pc;
    g_irq_check.need_none++;
    psx_irq_quiet_pass(ctx);
    return true;
}

// The pass below once every cycle is committed and nothing is found pending.
[[gnu::always_inline]] inline bool psx_check_interrupts_quiet_nothing_pending(CPUState *ctx) {
    if (g_psx_netplay_active) return psx_irq_netplay_quiet_pass(ctx);
    if (g_idle_skip_enabled != 0) return psx_check_interrupts_idle_pass(ctx);
    psx_irq_quiet_pass(ctx);
    return true;
}

// True when the pass was quiet and is done; false: run psx_check_interrupts
// (the cycles are already committed, which it then finds so).
[[gnu::always_inline]] inline bool psx_check_interrupts_quiet(CPUState *ctx) {
    psx_cyc_batch_flush();
    return psx_irq_nothing_pending(ctx) && psx_check_interrupts_quiet_nothing_pending(ctx);
}

// The same pass for a caller that committed every cycle already and found
// nothing pending, when the skip is off, netplay is not running (its pass also
// latches its address and flushes presents) and no host poll is due (the poll
// reads the resume address the caller would set first): true when it was quiet
// and is done; false, having changed nothing, when the caller must run
// psx_check_interrupts_quiet_nothing_pending.
[[gnu::always_inline]] inline bool psx_check_interrupts_quiet_committed(CPUState *ctx) {
    if (g_idle_skip_enabled != 0 || g_psx_netplay_active) return false;
    if (((g_irq_check.fast_maintenance + 1) & kPsxHostPollMask) == 0) return false;
    psx_irq_quiet_pass(ctx);
    return true;
}

// The check at a game function's entry (psx_check_interrupts_dispatch_entry):
// nothing when it already ran at this cycle for pc, one counted quiet pass
// inline when every cycle is committed and nothing is pending, else the check.
[[gnu::always_inline]] inline void psx_irq_dispatch_entry_check(CPUState *ctx, uint32_t pc) {
    if (psx_interrupts_checked_at_current_cycle(pc)) return;
    if (!g_psx_cyc_local_acc && !g_psx_cyc_batch && psx_irq_nothing_pending(ctx) &&
        psx_check_interrupts_quiet_committed(ctx))
        return;
    psx_check_interrupts_at(ctx, pc);
}
