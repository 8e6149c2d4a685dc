#pragma once
// Audio trace: records audio events when the trace is enabled.
#include <cstdint>

void audio_trace_event(uint32_t type, uint32_t value, uint32_t argument);
