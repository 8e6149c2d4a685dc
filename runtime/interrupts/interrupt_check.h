#pragma once
// The interrupt safe point: the one place where guest execution is
// interrupted, where pending interrupts are handed to delivery and where
// host services (savestate, rewind, rollback, self-check, debug server) run.
// Generated code calls it at every block end. Emulation thread only.
#include <cstdint>

#include "runtime/cycles/psx_clock.h"

struct CPUState;

// Check state, shared with interrupt delivery.
extern uint32_t s_compiled_interrupt_resume_pc;  // resume pc of the running check, 0 outside
extern uint32_t s_last_interrupt_check_pc;
extern uint64_t s_last_interrupt_check_cycle;   // all ones = none
extern uint32_t g_dirty_safe_resume_pc;         // kept by the interpreter; preferred when set
extern int32_t g_cosim_dirty_pump_site;         // interpreter pump site running the check (0 none)
extern uint32_t in_exception;                   // a delivered guest handler runs
extern uint64_t post_exception_cooldown_until;  // no delivery outside a handler before this cycle
extern uint32_t s_defer_switch_pending;
extern uint32_t s_defer_switch_from;
extern uint32_t s_defer_switch_target;

// Where the running check resumes the guest: the interpreter's safe address
// when it keeps one, else the compiled code's (0: neither).
inline uint32_t psx_irq_resume_pc() {
    return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc;
}

// Clears latches, counters and delivery state; `boot` also clears the entry counters.
void interrupt_check_reset(bool boot);

// The check itself and its entry points.
void psx_check_interrupts(CPUState *ctx);
void psx_check_interrupts_at(CPUState *ctx, uint32_t resume_pc);
void psx_check_interrupts_dispatch_entry(CPUState *ctx, uint32_t pc);
// The check already ran at this cycle for pc. The PC differs far more often
// than the cycle, so it is tested first (inline: every interpreted block end asks).
inline int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
    return ((pc ^ s_last_interrupt_check_pc) & 0x1FFFFFFF) == 0 &&
           psx_get_cycle_count() == s_last_interrupt_check_cycle;
}
int psx_interrupt_delivery_needed(CPUState *ctx);

// Resume latches.
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches();
int32_t psx_irq_resume_context_snapshot_site();
uint32_t psx_irq_resume_context_snapshot_pc();
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe();

uint32_t psx_last_irq_check_pc();
uint32_t psx_compiled_irq_resume_pc();
uint64_t psx_last_irq_check_cycle();
uint64_t psx_interrupt_total_checks();
int32_t psx_interrupt_fast_maintenance();
// Each out-pointer may be null.
void psx_get_freeze_diag(uint64_t *total_checks, int32_t *dispatch_count, uint32_t *in_exc, uint64_t *cooldown_left,
                         uint64_t *exception_entries, uint64_t *reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t *deferred, uint64_t *needed, uint64_t *none, uint64_t *sr, uint64_t *cooldown,
                                 uint64_t *nested);
void psx_interrupt_check_path_diag(uint64_t *entries, uint64_t *fast_sr, uint64_t *fast_none, uint64_t *total_checks,
                                   uint64_t *evaluations, uint64_t *deliveries);
