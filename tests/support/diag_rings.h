#pragma once
// What a test's run left in the event ring and the device trace, in the
// shape the tests compare: reset (and arm the device trace) first.
#include <cstdint>
#include <vector>

#include "diagnostics/traces/device_trace.h"
#include "diagnostics/traces/event_ring.h"

namespace psx_test {

struct DeviceNote {
    uint32_t source;
    uint32_t value;
    uint64_t cycle;
};
struct EventNote {
    int kind;
    int detail;
    uint32_t value;
};

inline void diag_rings_reset() {
    event_ring_clear();
    device_trace_reset();
    device_trace_arm(1);
}

// Every raised interrupt line since the reset, oldest first.
inline std::vector<DeviceNote> device_notes() {
    std::vector<DeviceTraceEntry> raw(
        (std::size_t)(device_trace_total() < kDeviceTraceSize ? device_trace_total() : kDeviceTraceSize));
    raw.resize(device_trace_get(raw.data(), (uint32_t)raw.size()));
    std::vector<DeviceNote> out;
    for (const DeviceTraceEntry &e : raw) out.push_back({e.source, e.detail, e.cycle});
    return out;
}

// Every event recorded since the reset (the newest 65,536), oldest first.
inline std::vector<EventNote> events() {
    std::vector<EventNote> out;
    const uint64_t total = event_ring_total();
    for (uint64_t s = total > kEventRingSize ? total - kEventRingSize : 0; s < total; s++) {
        const EventRingEntry *e = event_ring_entry(s);
        out.push_back({e->kind, e->detail, e->aux});
    }
    return out;
}

}  // namespace psx_test
