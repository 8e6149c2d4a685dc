#include "state/psx_rollback_standin.h"

#include "runtime/psx_scheduler.h"
#include "state/psx_rollback.h"

RollbackStandin g_rollback_standin;

void rollback_standin_reset() { g_rollback_standin = RollbackStandin{}; }

uint32_t psx_netplay_rb_sticky_bb_pc() { return g_rollback_standin.sticky_bb_pc; }

// Answers from the queue while a top-level resume is in force.
int psx_netplay_rb_recover_null_pc(CPUState *, uint32_t *pc) {
    g_rollback_standin.recover_calls++;
    if (psx_scheduler_top_level_resume_active() && !g_rollback_standin.recover_pcs.empty()) {
        *pc = g_rollback_standin.recover_pcs.front();
        g_rollback_standin.recover_pcs.pop_front();
        return 1;
    }
    psx_scheduler_top_level_resume_clear();
    return 0;
}
