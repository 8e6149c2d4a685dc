#include "doubles/overlay/overlay_loader_double.h"

#include "overlay/overlay_loader.h"

OverlayLoaderDouble g_overlay_loader_double;
void (*g_overlay_flush_pending_cycles)(uint32_t, uint32_t) = nullptr;
int g_shadow_mmio_watch = 0;

void overlay_loader_double_reset() {
    g_overlay_loader_double = OverlayLoaderDouble{};
    g_overlay_flush_pending_cycles = nullptr;
    g_shadow_mmio_watch = 0;
}

void overlay_loader_note_code_write() { g_overlay_loader_double.code_writes++; }
void overlay_loader_active_write_check(uint32_t address, uint32_t) {
    g_overlay_loader_double.active_write_checks.push_back(address);
}
void overlay_loader_resync_validation_after_restore() { g_overlay_loader_double.resyncs++; }
