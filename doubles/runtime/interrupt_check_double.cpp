/*
 * Logs each safe-point visit, then calls the test's hook, if set, with the CPU state. Plain checks
 * and checks at a given pc fill separate lists.
 */
#include "doubles/runtime/interrupt_check_double.h"

#include "runtime/interrupt_check.h"

InterruptCheckDouble g_interrupt_check_double;

void interrupt_check_double_reset() { g_interrupt_check_double = InterruptCheckDouble{}; }

void psx_check_interrupts(CPUState *ctx) {
    InterruptCheckDouble &d = g_interrupt_check_double;
    d.checks++;
    // Read before the hook runs, because the hook may change the resume pc or the site.
    d.resume_pcs.push_back(g_dirty_safe_resume_pc);
    d.sites.push_back(g_cosim_dirty_pump_site);
    if (d.on_check) d.on_check(ctx);
}

void psx_check_interrupts_at(CPUState *ctx, uint32_t pc) {
    g_interrupt_check_double.checks_at.push_back(pc);
    if (g_interrupt_check_double.on_check) g_interrupt_check_double.on_check(ctx);
}

// The game dispatch unit's entry check behaves as the block-end check.
void psx_check_interrupts_dispatch_entry(CPUState *ctx, uint32_t pc) { psx_check_interrupts_at(ctx, pc); }
