#pragma once
// Device trace: every raised interrupt line while armed, in a ring of
// 1,048,576 entries (entry n in slot n mod capacity, allocated on first use).
#include <cstdint>

#include "diagnostics/debug_hooks.h"

struct DeviceTraceEntry {
    uint64_t seq, cycle;
    uint32_t frame, source, detail;
};
constexpr uint32_t kDeviceTraceSize = 1048576;

void device_trace_arm(int on);
void device_trace_reset();
int device_trace_is_armed();
uint64_t device_trace_total();
// Copies the newest min(count, total, capacity) entries, oldest first.
uint32_t device_trace_get(DeviceTraceEntry *out, uint32_t count);
const char *device_source_str(uint32_t source);
