/*
 * Records what is asked of the overlay loader but runs no overlay code: dispatch and native calls
 * note the address and answer false. The feature and candidate queries are fixed at false, and the
 * register snapshot hook does nothing, so a snapshot passed in stays unfilled.
 */
#include "doubles/overlay/overlay_loader_double.h"

#include "overlay/overlay_loader.h"

OverlayLoaderDouble g_overlay_loader_double;
void (*g_overlay_flush_pending_cycles)(uint32_t, uint32_t) = nullptr;
int g_shadow_mmio_watch = 0;

void overlay_loader_double_reset() {
    g_overlay_loader_double = OverlayLoaderDouble{};
    // These two are plain globals outside the record, so replacing the record alone would leave a
    // hook or watch from an earlier test in force.
    g_overlay_flush_pending_cycles = nullptr;
    g_shadow_mmio_watch = 0;
}

void overlay_loader_note_code_write() { g_overlay_loader_double.code_writes++; }
void overlay_loader_active_write_check(uint32_t address, uint32_t) {
    g_overlay_loader_double.active_write_checks.push_back(address);
}
bool overlay_fp_enabled() { return false; }
void overlay_regs_snap(OverlayRegsSnap *, const CPUState *) {}
void overlay_fp_log(uint32_t, const OverlayRegsSnap *, const CPUState *, int) {}
bool overlay_loader_dispatch(CPUState *, uint32_t pc) {
    g_overlay_loader_double.dispatches.push_back(pc);
    return false;
}
bool overlay_loader_call_native(CPUState *, uint32_t target) {
    g_overlay_loader_double.native_calls.push_back(target);
    return false;
}
bool overlay_loader_is_candidate(uint32_t) { return false; }
void overlay_loader_resync_validation_after_restore() { g_overlay_loader_double.resyncs++; }

void overlay_loader_shadow_escape_fixup(uint64_t, uint64_t) { g_overlay_loader_double.escape_fixups++; }
int overlay_loader_shadow_native_thread_switch_bail() {
    g_overlay_loader_double.thread_switch_bails++;
    return g_overlay_loader_double.thread_switch_bail;
}
void overlay_loader_shadow_scheduler_escape_fixup() { g_overlay_loader_double.scheduler_escape_fixups++; }
