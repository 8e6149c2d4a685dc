#pragma once
// The audio trace's tap storage, shared by the trace and its WAV dump.
#include <cstdint>

#include "devices/audio_trace.h"

struct AudioTap {
    int16_t ring[2 * AUDIO_TAP_RING_FRAMES];
    uint64_t written;    // frames ever written; also the ring position
    uint64_t nonsilent;  // larger magnitude of the frame > 0
    uint64_t loud;       // larger magnitude > 256
    int32_t peak;
};

extern AudioTap s_taps[AUDIO_TRACE_TAPS];
extern int s_tap_rate[AUDIO_TRACE_TAPS];
