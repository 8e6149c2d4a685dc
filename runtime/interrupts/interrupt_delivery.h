#pragma once
// Interrupt delivery: runs the guest's exception handler nested and escapes
// back into the delivery. The safe point hands over to it.
#include <cstdint>

struct CPUState;

extern int32_t exception_nest_depth;  // deliveries on the host stack
extern int32_t g_rfe_escape_pending;  // an RFE ran inside the handler
extern uint32_t g_exc_escape_reason;  // 0 none, 1 RFE, 2 syscall, 3 sentinel EPC

// Delivers the pending interrupt and returns from the check (or leaves
// through a scheduler escape). `flush_present`: the check's deferred-present flag.
void psx_irq_deliver(CPUState *ctx, int flush_present);
// Completes a deferred guest thread switch at a full check outside a handler;
// returns 1 when the check must leave through its exit at once.
int psx_irq_complete_deferred_switch(CPUState *ctx);
// Clears the delivery state (nesting, escapes, real EPC, pending long jump).
void psx_irq_delivery_reset();
// Forgets the environment switches read once (tests change them).
void psx_irq_delivery_forget_switches();
// Counters read by the freeze diagnostics.
uint64_t psx_irq_exception_entries();

// The guest executed RFE; inside a handler the escape becomes due. Returns in_exception.
uint32_t psx_rfe_mark_escape();
// Leaves the running handler (long jump) when an RFE escape is due; else returns.
void psx_rfe_escape_check(CPUState *ctx);
// Leaves the running handler with status 1.
[[noreturn]] void psx_exception_longjmp();
// Leaves a running handler because a state restore replaced the machine
// (status 2); returns 0 when no handler runs.
int psx_restore_state_escape();
// Runs a guest exception vector nested, as a delivery does: in-exception state,
// own jump point, and the handler's RFE escaping back here. epc is the
// exception's return address. Restores the outer delivery state before it returns.
void psx_exception_run_nested(CPUState *ctx, uint32_t vector, uint32_t epc);
uint64_t psx_exception_setjmp_epoch();
// On the fiber that owns the running delivery: takes an escape another fiber
// handed over (long jump into the delivery). Returns when none is pending here.
void psx_exception_take_pending_escape();
// Prints the newest delivery record with VBlank pending (desync diagnostics).
void interrupts_log_last_vblank_irqctx(const char *tag);

extern uint32_t g_exception_real_epc;  // EPC given to the running handler (0 = none)
extern uint64_t g_psx_bail_anomaly;    // call bails found set at a delivery
// Deliveries in total, with VBlank pending and with the CD-ROM interrupt pending.
extern uint64_t g_irq_deliver_count, g_vblank_deliver_count, g_cdrom_deliver_count;

// One delivery, for diagnostics (fields 13 to 22 are 0 until the handler finished).
struct IrqCtxRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t i_stat, i_mask, sr;
    uint32_t word_79d44;
    uint32_t cdrom_dma_active;
    uint32_t vblank_pending;
    uint32_t dma_depth;
    uint32_t resume_candidate, epc;
    uint32_t exit_pc, exit_reason, same_thread, restored;
    uint32_t v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
    uint32_t restore_escapes;
    uint32_t sp;
    int32_t pump_site;
    int32_t flush_present;  // the check asked for the deferred present
};
constexpr uint32_t PSX_IRQCTX_RING = 4096;
extern IrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING];
extern uint64_t g_irqctx_seq;
