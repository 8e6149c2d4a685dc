// State of the safe point, its reset and its accessors.
#include "runtime/interrupts/interrupt_check_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/machine/lockstep.h"
#include "runtime/psx_dispatch_entry.h"

// Holds the variables the interrupt safe point and delivery share: resume addresses, the handler
// flag, the cooldown, the deferred thread switch and the counters. The check code writes most of
// them as it runs; the functions here reset them, arm or clear the resume addresses, and copy
// values out for diagnostics.
uint32_t s_compiled_interrupt_resume_pc;
uint32_t s_last_interrupt_check_pc;
// All ones keeps the already-checked test from matching before a check has latched a real cycle.
uint64_t s_last_interrupt_check_cycle = ~0ull;
uint32_t g_dirty_safe_resume_pc;
int32_t g_cosim_dirty_pump_site;
uint32_t in_exception;
// Zero means no cooldown; sr_gate sets it back to zero once the cycle count reaches it.
uint64_t post_exception_cooldown_until;
uint32_t s_defer_switch_pending;
uint32_t s_defer_switch_from;
uint32_t s_defer_switch_target;
// 0xFFFF is no gate code the check produces, so the first refused gate counts as a change and is
// recorded.
InterruptCheckStats g_irq_check = {.last_gate = 0xFFFF};

int psx_get_in_exception() { return in_exception != 0; }

void interrupt_check_reset(bool boot) {
    in_exception = 0;
    post_exception_cooldown_until = 0;
    psx_irq_delivery_reset();
    psx_irq_clear_resume_latches();
    // A leftover pending flag would send the next check down the full path to complete a switch
    // from before the reset.
    s_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
    g_irq_check.total_checks = 0;
    g_irq_check.fast_maintenance = 0;
    // Cleared separately because psx_irq_clear_resume_latches leaves it alone, and
    // psx_irq_resume_pc prefers it whenever it is nonzero.
    g_dirty_safe_resume_pc = 0;
    if (boot) {
        g_psx_dispatch_depth = 0;
        g_irq_check.entries = 0;
        g_irq_check.reentry_blocks = 0;
    } else {
        // finish_check lowers this count at its normal end, which a check left by a long jump does
        // not reach.
        g_ls_suppress_record = 0;
    }
}

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    // Zero or an address off a 4-byte boundary, such as 0x80010002, leaves both latches as they
    // were.
    if (pc == 0 || (pc & 3)) return;
    s_compiled_interrupt_resume_pc = pc;
    s_last_interrupt_check_pc = pc;
}

void psx_irq_clear_resume_latches() {
    s_compiled_interrupt_resume_pc = 0;
    s_last_interrupt_check_pc = 0;
    s_last_interrupt_check_cycle = ~0ull;
}

int32_t psx_irq_resume_context_snapshot_site() { return g_cosim_dirty_pump_site; }
uint32_t psx_irq_resume_context_snapshot_pc() { return g_dirty_safe_resume_pc; }
uint32_t psx_last_irq_check_pc() { return s_last_interrupt_check_pc; }
uint32_t psx_compiled_irq_resume_pc() { return s_compiled_interrupt_resume_pc; }
uint64_t psx_last_irq_check_cycle() { return s_last_interrupt_check_cycle; }
uint64_t psx_interrupt_total_checks() { return g_irq_check.total_checks; }
int32_t psx_interrupt_fast_maintenance() { return g_irq_check.fast_maintenance; }

// T is deduced from both arguments, so a value whose type differs from its pointer's target does
// not compile.
template <typename T>
static void put(T *out, T value) {
    if (out) *out = value;
}

void psx_get_freeze_diag(uint64_t *total_checks, int32_t *dispatch_count, uint32_t *in_exc, uint64_t *cooldown_left,
                         uint64_t *exception_entries, uint64_t *reentry_blocks) {
    uint64_t now = psx_get_cycle_count();
    put(total_checks, g_irq_check.total_checks);
    put(dispatch_count, interrupts_get_dispatch_count());
    put(in_exc, in_exception);
    // The comparison prevents unsigned wraparound: until 1000 at cycle 400 gives 600, at cycle
    // 1200 gives 0.
    put(cooldown_left, post_exception_cooldown_until > now ? post_exception_cooldown_until - now : 0);
    put(exception_entries, psx_irq_exception_entries());
    put(reentry_blocks, g_irq_check.reentry_blocks);
}

// Each psx_interrupt_delivery_needed call raises exactly one of these six; netplay's quiet pass
// also raises none.
void psx_interrupt_delivery_diag(uint64_t *deferred, uint64_t *needed, uint64_t *none, uint64_t *sr, uint64_t *cooldown,
                                 uint64_t *nested) {
    put(deferred, g_irq_check.need_deferred);
    put(needed, g_irq_check.need_needed);
    put(none, g_irq_check.need_none);
    put(sr, g_irq_check.need_sr);
    put(cooldown, g_irq_check.need_cooldown);
    put(nested, g_irq_check.need_nested);
}

// A reset without boot clears total_checks but keeps entries, so the two may cover different
// spans.
void psx_interrupt_check_path_diag(uint64_t *entries, uint64_t *fast_sr, uint64_t *fast_none, uint64_t *total_checks,
                                   uint64_t *evaluations, uint64_t *deliveries) {
    put(entries, g_irq_check.entries);
    put(fast_sr, g_irq_check.fast_sr);
    put(fast_none, g_irq_check.fast_none);
    put(total_checks, g_irq_check.total_checks);
    put(evaluations, g_irq_check.evaluations);
    put(deliveries, g_irq_check.deliveries);
}
