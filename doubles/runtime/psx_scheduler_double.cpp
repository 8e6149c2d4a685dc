/*
 * Keeps the scheduler's mode flags and current TCB in one record and logs thread changes, saved
 * contexts and escapes. An escape does not return to its caller: it jumps to the registered target
 * or ends in the fatal halt.
 */
#include "doubles/runtime/psx_scheduler_double.h"

#include "diagnostics/psx_fatal.h"
#include "runtime/psx_fiber.h"
#include "runtime/psx_scheduler.h"

SchedulerDouble g_scheduler_double;

void scheduler_double_reset() { g_scheduler_double = SchedulerDouble{}; }

int psx_change_thread(CPUState *, uint32_t target_tcb) {
    g_scheduler_double.change_threads.push_back(target_tcb);
    return 0;
}
int psx_hle_scheduler_enabled() { return g_scheduler_double.hle_enabled; }
int psx_scheduler_top_level_resume_active() { return g_scheduler_double.top_level_resume; }
uint32_t psx_sched_current_tcb() { return g_scheduler_double.current_tcb; }
void psx_sched_set_current_tcb(uint32_t tcb) { g_scheduler_double.current_tcb = tcb; }
void psx_sched_save_context(CPUState *, uint32_t tcb, uint32_t resume_pc) {
    // Saved contexts share the escape record type; their kind is always 0.
    g_scheduler_double.saved_contexts.push_back({0, tcb, resume_pc});
}
void psx_scheduler_escape(uint32_t kind, uint32_t tcb, uint32_t pc) {
    g_scheduler_double.escapes.push_back({kind, tcb, pc});
    // The escape is logged before the jump, since nothing after longjmp runs. The target must
    // belong to a setjmp whose function has not yet returned.
    if (std::jmp_buf *target = g_scheduler_double.escape_target) std::longjmp(*target, 1);
    psx_fatal_halt("scheduler escape without a scheduler loop");
}

// One host fiber (the main thread) until guest threads get fibers.
void *psx_fiber_current() { return nullptr; }
void psx_fiber_switch(void *) {}
