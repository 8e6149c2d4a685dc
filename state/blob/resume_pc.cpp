/*
 * Picks the PC at which a saved machine resumes. Candidates from the interrupt snapshot, the
 * caller, the CPU and other runtime records are lined up, and the first that passes the usability
 * test wins.
 */
#include "state/blob/resume_pc.h"

#include "runtime/cpu_state.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/traps.h"
#include "state/rollback/psx_rollback.h"

bool resume_pc_usable(uint32_t pc) {
    // Instructions are word-aligned, so 0x80010002 fails on its low bits.
    if (pc == 0 || pc == 0x80000000u || (pc & 3)) return false;
    if (pc == 0xBFC00180u || pc == 0x80000080u) return false;
    return psx_is_dispatchable(pc) != 0;
}

ResumeChoice choose_resume_pc(const CPUState *cpu, uint32_t hint) {
    ResumeChoice c{};
    c.site = psx_irq_resume_context_snapshot_site();
    c.candidates[0] = c.site != 0 ? psx_irq_resume_context_snapshot_pc() : 0;  // 0: no snapshot
    c.candidates[1] = hint;
    c.candidates[2] = cpu ? cpu->pc : 0;
    c.candidates[3] = psx_compiled_irq_resume_pc();
    c.candidates[4] = psx_last_irq_check_pc();
    c.candidates[5] = psx_netplay_rb_sticky_bb_pc();
    c.candidates[6] = cpu ? cpu->r[31] : 0;
    // Array order is the priority: an unusable hint falls through to cpu->pc.
    for (uint32_t pc : c.candidates) {
        if (resume_pc_usable(pc)) {
            c.pc = pc;
            break;
        }
    }
    // Asked about the winner, whichever candidate supplied it.
    c.safe = c.pc ? psx_irq_resume_context_snapshot_safe_at(c.pc) : 0;
    return c;
}
