#pragma once
// Interrupt delivery: runs the guest's exception handler nested and escapes
// back into the delivery. The safe point hands over to it.
#include <cstdint>

struct CPUState;

extern int32_t exception_nest_depth;    // deliveries on the host stack
extern int32_t g_rfe_escape_pending;    // an RFE ran inside the handler
extern uint32_t g_exc_escape_reason;    // 0 none, 1 RFE, 2 syscall, 3 sentinel EPC

// Delivers the pending interrupt and returns from the check (or leaves
// through a scheduler escape). `flush_present`: the check's deferred-present flag.
void psx_irq_deliver(CPUState *ctx, int flush_present);
// Completes a deferred guest thread switch at a full check outside a handler;
// returns 1 when the check must leave through its exit at once.
int psx_irq_complete_deferred_switch(CPUState *ctx);
// Clears the delivery state (nesting, escapes, real EPC, pending long jump).
void psx_irq_delivery_reset();
// Counters read by the freeze diagnostics.
uint64_t psx_irq_exception_entries();

// The guest executed RFE; inside a handler the escape becomes due. Returns in_exception.
uint32_t psx_rfe_mark_escape();
// Leaves the running handler (long jump) when an RFE escape is due; else returns.
void psx_rfe_escape_check(CPUState *ctx);
// Leaves the running handler with status 1.
[[noreturn]] void psx_exception_longjmp();
// Runs a guest exception vector nested, as a delivery does (in-exception state,
// own jump point); the handler's escape comes back here. epc is the
// exception's return address.
void psx_exception_run_nested(CPUState *ctx, uint32_t vector, uint32_t epc);
