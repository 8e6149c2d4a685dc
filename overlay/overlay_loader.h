#pragma once
// Overlay loader: the hooks the execution core calls.
#include <cstdint>

// Non-null only while compiled overlay code runs; the bus calls it before each store.
extern void (*g_overlay_flush_pending_cycles)(uint32_t address, uint32_t value);
extern int g_shadow_mmio_watch;  // added to g_shadow_mmio_hits on each I/O access

void overlay_loader_note_code_write();
void overlay_loader_active_write_check(uint32_t address, uint32_t size);
void overlay_loader_resync_validation_after_restore();
