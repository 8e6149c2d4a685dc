#pragma once
// Guest threads: what the traps and interrupt delivery ask of the scheduler.
#include <cstdint>

struct CPUState;

// The top-level loop: runs the guest's threads until the guest ends or an
// end escape (kind 3) arrives.
void psx_scheduler_run(CPUState *ctx);
// ChangeThread (SYSCALL a0 = 3, target TCB in a1), with the syscall's result convention.
int psx_change_thread(CPUState *ctx, uint32_t target_tcb);
int psx_hle_scheduler_enabled();
int psx_scheduler_top_level_resume_active();
uint32_t psx_sched_current_tcb();
void psx_sched_set_current_tcb(uint32_t tcb);
void psx_sched_save_context(CPUState *ctx, uint32_t tcb, uint32_t resume_pc);
// Sets g_sched_escape to {kind, tcb, pc} and long-jumps to the scheduler loop.
[[noreturn]] void psx_scheduler_escape(uint32_t kind, uint32_t tcb, uint32_t pc);
