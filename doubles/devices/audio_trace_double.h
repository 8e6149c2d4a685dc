#pragma once
// Stand-in audio trace and shadow mixer: records what the SPU and the audio
// output hand to them.
#include <cstdint>
#include <vector>

struct AudioTraceEventRecord {
    uint32_t type;
    uint32_t value;
    uint32_t argument;
};

struct AudioTraceDouble {
    std::vector<AudioTraceEventRecord> events;
    uint64_t tap_frames[4] = {};
    int tap_rate[4] = {44100, 44100, 44100, 44100};
    int shadow_enabled = 0;  // answer of spu_shadow_enabled
    uint32_t shadow_resets = 0;
    uint32_t shadow_process_calls = 0;
};

extern AudioTraceDouble g_audio_trace_double;
void audio_trace_double_reset();
