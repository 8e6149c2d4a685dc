#pragma once
// Stand-in scheduler: steerable mode and current TCB; escapes are recorded and
// jump to a test's jump point (fatal without one).
#include <csetjmp>
#include <cstdint>
#include <vector>

struct SchedEscape {
    uint32_t kind, tcb, pc;
};

struct SchedulerDouble {
    int hle_enabled = 0;
    int top_level_resume = 0;
    uint32_t current_tcb = 0;
    std::vector<uint32_t> change_threads;  // a1 of each ChangeThread
    std::vector<SchedEscape> escapes;
    std::vector<SchedEscape> saved_contexts;  // {0, tcb, resume pc}
    std::jmp_buf *escape_target = nullptr;
};

extern SchedulerDouble g_scheduler_double;
void scheduler_double_reset();
