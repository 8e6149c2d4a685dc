/*
 * Keeps a ring of device events while armed, overwriting the oldest once full, and copies the
 * newest back out. The ring's running total serves as both the sequence number and the write
 * position.
 */
#include "diagnostics/traces/device_trace.h"

#include "platform/lazy_pages.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/psx_services.h"

namespace {
LazyRing<DeviceTraceEntry, kDeviceTraceSize> s_device_ring;
int s_armed;
}  // namespace

uint32_t device_trace_note(uint32_t source, uint32_t value) {
    // The frame number is returned even when disarmed or when no slot is available.
    const uint32_t frame = (uint32_t)s_frame_count;
    if (!s_armed) return frame;
    if (DeviceTraceEntry *e = s_device_ring.next()) {
        *e = DeviceTraceEntry{s_device_ring.total, psx_cycle_count, frame, source, value};
        // Advanced only after a stored entry, so sequence numbers have no gaps.
        s_device_ring.total++;
    }
    return frame;
}

void device_trace_arm(int on) { s_armed = on != 0; }
void device_trace_reset() { s_device_ring.clear(); }
int device_trace_is_armed() { return s_armed; }
uint64_t device_trace_total() { return s_device_ring.total; }

uint32_t device_trace_get(DeviceTraceEntry *out, uint32_t count) {
    const uint64_t held = s_device_ring.held();
    const uint32_t n = (uint32_t)(count < held ? count : held);
    // With a total of 10 and n of 3, this copies entries 7, 8 and 9.
    for (uint32_t i = 0; out && i < n; i++) out[i] = *s_device_ring.slot_of(s_device_ring.total - n + i);
    return out ? n : 0;
}

const char *device_source_str(uint32_t source) {
    static const char *const names[] = {"vblank", "gpu",  "cdrom", "dma", "timer0", "timer1",
                                        "timer2", "sio0", "sio1",  "spu", "pio"};
    return source <= 10 ? names[source] : "?";
}
