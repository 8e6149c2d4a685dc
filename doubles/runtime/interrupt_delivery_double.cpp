/*
 * Records interrupt deliveries without running a handler for them. Nested exception runs do
 * dispatch their vector, and a long jump raised inside one returns to the innermost run still
 * open.
 */
#include "doubles/runtime/interrupt_delivery_double.h"

#include "diagnostics/psx_fatal.h"
#include "runtime/interrupt_check.h"
#include "runtime/interrupt_delivery.h"
#include "runtime/interrupts.h"
#include "runtime/psx_dispatch.h"

int32_t exception_nest_depth;
int32_t g_rfe_escape_pending;
uint32_t g_exc_escape_reason;
InterruptDeliveryDouble g_interrupt_delivery_double;

void interrupt_delivery_double_reset() {
    g_interrupt_delivery_double = InterruptDeliveryDouble{};
    exception_nest_depth = 0;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
}

void psx_irq_deliver(CPUState *, int flush_present) {
    // A nonzero interpreter pc wins; 0 falls back to the compiled one, so 0 and 0x80010000 record
    // 0x80010000.
    uint32_t pc = g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc;
    g_interrupt_delivery_double.deliveries.push_back({pc, i_stat, flush_present, g_cosim_dirty_pump_site});
}

int psx_irq_complete_deferred_switch(CPUState *) {
    g_interrupt_delivery_double.deferred_switch_calls++;
    return g_interrupt_delivery_double.deferred_switch_answer;
}

void psx_irq_delivery_reset() {
    // The record keeps its earlier entries; only the three exception globals return to zero.
    g_interrupt_delivery_double.resets++;
    exception_nest_depth = 0;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
}

uint64_t psx_irq_exception_entries() { return 0; }

uint32_t psx_rfe_mark_escape() {
    g_interrupt_delivery_double.rfe_marks++;
    return psx_get_in_exception();
}

void psx_rfe_escape_check(CPUState *) { g_interrupt_delivery_double.escape_checks++; }

void psx_exception_longjmp() {
    // Counted first because longjmp does not return. Without a target, control falls through to
    // the fatal halt.
    g_interrupt_delivery_double.longjmps++;
    if (std::jmp_buf *target = g_interrupt_delivery_double.longjmp_target) std::longjmp(*target, 1);
    psx_fatal_halt("exception long jump without a handler");
}

// A nested vector run with its own jump point; the handler leaves by returning
// or through psx_exception_longjmp.
void psx_exception_run_nested(CPUState *ctx, uint32_t vector, uint32_t) {
    InterruptDeliveryDouble &d = g_interrupt_delivery_double;
    d.nested_runs.push_back(vector);
    // outer and saved are not changed after setjmp, so both still hold their values when a long
    // jump lands in this frame.
    uint32_t outer = in_exception;
    in_exception = 1;
    exception_nest_depth++;
    std::jmp_buf here;
    std::jmp_buf *saved = d.longjmp_target;
    d.longjmp_target = &here;
    // The direct setjmp call gives 0 and starts the vector; a jump gives 1 and skips it. Both ways
    // go on to the restores below.
    if (setjmp(here) == 0) psx_dispatch(ctx, vector);
    // The buffer dies with this frame, so the outer target must be back before returning. With two
    // runs nested, a jump in the inner one leaves the depth at 1.
    d.longjmp_target = saved;
    exception_nest_depth--;
    in_exception = outer;
}
