#pragma once
// Device trace: device events noted while the trace is armed.
#include <cstdint>

void device_trace_note(uint32_t source, uint32_t value);
void device_trace_arm(int on);
