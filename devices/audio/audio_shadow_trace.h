#pragma once
// The audio trace's tap storage, shared by the trace and its WAV dump. Tap 2
// is written from the host audio thread too: its counters are atomics (the
// ring's samples may be read torn while being written).
#include <atomic>
#include <cstdint>

#include "devices/audio/audio_trace.h"

struct AudioTap {
    int16_t ring[2 * AUDIO_TAP_RING_FRAMES];
    std::atomic<uint64_t> written;    // frames ever written; also the ring position
    std::atomic<uint64_t> nonsilent;  // larger magnitude of the frame > 0
    std::atomic<uint64_t> loud;       // larger magnitude > 256
    std::atomic<int32_t> peak;
};

extern AudioTap s_taps[AUDIO_TRACE_TAPS];
extern int s_tap_rate[AUDIO_TRACE_TAPS];
