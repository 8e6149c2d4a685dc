#include "overlay/overlay_loader_standin.h"

#include "overlay/overlay_loader.h"
#include "platform/standin_log.h"

OverlayLoaderStandin g_overlay_loader_standin;

void overlay_loader_standin_reset() {
    g_overlay_loader_standin = OverlayLoaderStandin{};
    g_overlay_flush_pending_cycles = nullptr;
    g_shadow_mmio_watch = 0;
}

void overlay_loader_note_code_write() { g_overlay_loader_standin.code_writes++; }
void overlay_loader_active_write_check(uint32_t address, uint32_t) {
    standin_log(g_overlay_loader_standin.active_write_checks, address);
}
bool overlay_fp_enabled() { return false; }
void overlay_regs_snap(OverlayRegsSnap *, const CPUState *) {}
void overlay_fp_log(uint32_t, const OverlayRegsSnap *, const CPUState *, int) {}
bool overlay_loader_dispatch(CPUState *, uint32_t pc) {
    standin_log(g_overlay_loader_standin.dispatches, pc);
    return false;
}
bool overlay_loader_call_native(CPUState *, uint32_t target) {
    standin_log(g_overlay_loader_standin.native_calls, target);
    return false;
}
bool overlay_loader_is_candidate(uint32_t) { return false; }
void overlay_loader_resync_validation_after_restore() { g_overlay_loader_standin.resyncs++; }
void overlay_loader_clear_lazy_miss() { g_overlay_loader_standin.lazy_miss_clears++; }
void overlay_loader_set_load_freeze(int on) { g_overlay_loader_standin.load_freeze = on != 0; }
int overlay_loader_load_frozen() { return g_overlay_loader_standin.load_freeze; }

void overlay_loader_shadow_escape_fixup(uint64_t, uint64_t) { g_overlay_loader_standin.escape_fixups++; }
int overlay_loader_shadow_native_thread_switch_bail() {
    g_overlay_loader_standin.thread_switch_bails++;
    return g_overlay_loader_standin.thread_switch_bail;
}
void overlay_loader_shadow_scheduler_escape_fixup() { g_overlay_loader_standin.scheduler_escape_fixups++; }
