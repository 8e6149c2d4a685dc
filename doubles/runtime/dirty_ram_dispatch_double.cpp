/*
 * Notes each offered address and returns the preset result without running anything at it; the
 * other two hooks only count their calls.
 */
#include "doubles/runtime/dirty_ram_dispatch_double.h"

#include "runtime/dirty_ram_dispatch.h"

DirtyRamDispatchDouble g_dirty_ram_dispatch_double;

void dirty_ram_dispatch_double_reset() { g_dirty_ram_dispatch_double = DirtyRamDispatchDouble{}; }

bool dirty_ram_dispatch(CPUState *, uint32_t pc, uint32_t) {
    g_dirty_ram_dispatch_double.offered.push_back(pc);
    return g_dirty_ram_dispatch_double.result;
}

void dirty_ram_ld_delay_discard() { g_dirty_ram_dispatch_double.ld_discards++; }
void dirty_ram_irq_ambient_resync_after_restore() { g_dirty_ram_dispatch_double.ambient_resyncs++; }
