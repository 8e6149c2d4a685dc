// Safe resume PCs of the rollback coordinator: the rule, the game remap, the
// choice for a snapshot, the sticky last good PC and the recovery from a
// jump to PC 0.
#include <cstring>
#include <initializer_list>

#include "runtime/cpu_state.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/traps.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"

namespace {

// Two resume sites of the game that must resume at one canonical PC each
// (as the rollback engine's specification lists them).
struct PcRemap {
    uint32_t from, to;
};
constexpr PcRemap kGameRemap[] = {
    {0x8006CD54u, 0x8006CDA0u},
    {0x800768C8u, 0x80076880u},
};

}  // namespace

bool rb_pc_in_bios_rom(uint32_t pc) { return pc >= 0xBFC00000u && pc <= 0xBFCFFFFFu; }

bool rb_pc_plain(uint32_t pc) {
    if ((pc & 3) || pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return false;
    return psx_is_dispatchable(pc) != 0;
}

bool psx_netplay_rb_safe_resume_pc(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (!rb_pc_in_bios_rom(pc) && !(phys >= 0x1000u && phys <= 0x1FFFFFu)) return false;
    return rb_pc_plain(pc);
}

uint32_t psx_netplay_rb_remap_pc(uint32_t pc) {
    for (const PcRemap &r : kGameRemap)
        if (pc == r.from) return r.to;
    return pc;
}

void note_good_bb_pc(uint32_t pc) {
    if (psx_netplay_rb_safe_resume_pc(pc)) rb_ring().last_good_bb_pc = psx_netplay_rb_remap_pc(pc);
}

uint32_t pick_snap_resume_pc(const CPUState *cpu, uint32_t hint) {
    const RbPending &pending = rb_pending();
    const uint32_t candidates[] = {
        psx_last_irq_check_pc(), rb_ring().last_good_bb_pc, psx_compiled_irq_resume_pc(), cpu ? cpu->r[31] : 0u, hint,
        cpu ? cpu->pc : 0u,
    };
    // At boot (tick 0) only BIOS ROM PCs: RAM still holds the loader's code.
    const bool live = rb_binding().bound && rb_sim_tick() != 0 && !(pending.save_valid && pending.save_tick == 0);
    for (uint32_t pc : candidates) {
        if (!psx_netplay_rb_safe_resume_pc(pc)) continue;
        if (live) return psx_netplay_rb_remap_pc(pc);
        if (rb_pc_in_bios_rom(pc)) return pc;
    }
    return 0;
}

uint32_t psx_netplay_rb_sticky_bb_pc() { return rb_ring().last_good_bb_pc; }

int psx_netplay_rb_recover_null_pc(CPUState *cpu, uint32_t *pc) {
    RbRing &ring = rb_ring();
    // Only a rollback session continues a guest that jumped to 0: outside one
    // (a savestate load, say) a program that ends would be restarted at its
    // return address for ever.
    if (!rb_binding().bound) {
        psx_scheduler_top_level_resume_clear();
        return 0;
    }
    if (!psx_scheduler_top_level_resume_active() || !cpu || !pc) return 0;
    const uint32_t ra = cpu->r[31], sticky = ring.last_good_bb_pc;
    for (uint32_t candidate : {ra, sticky, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc()}) {
        if (!psx_netplay_rb_safe_resume_pc(candidate)) continue;
        rb_log("psxtovrel: rb recover null-pc → 0x%08x (ra=0x%08x sticky=0x%08x)", candidate, ra, sticky);
        *pc = candidate;
        ring.last_good_bb_pc = psx_netplay_rb_remap_pc(candidate);
        return 1;
    }
    rb_log("psxtovrel: rb recover null-pc FAILED ra=0x%08x sticky=0x%08x", ra, sticky);
    psx_scheduler_top_level_resume_clear();
    return 0;
}

CPUState *psx_netplay_rb_cpu_for_present_digest(CPUState *dst, const CPUState *src) {
    if (!dst || !src) return dst;
    std::memcpy(dst, src, sizeof *dst);
    dst->pc = 0;
    return dst;
}
