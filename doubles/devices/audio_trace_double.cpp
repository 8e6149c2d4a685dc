/*
 * Records audio trace and SPU shadow calls in one global instead of processing sound. Resetting
 * replaces the whole record with a fresh one.
 */
#include "doubles/devices/audio_trace_double.h"

#include "devices/audio_trace.h"
#include "devices/spu_shadow.h"

AudioTraceDouble g_audio_trace_double;

void audio_trace_double_reset() { g_audio_trace_double = AudioTraceDouble{}; }

void audio_trace_init() {}

void audio_trace_pcm(int tap, const int16_t *frames, int count) {
    // Calls with a tap outside 0 to 3, no frames or no positive count leave the totals alone.
    if (tap < 0 || tap > 3 || !frames || count <= 0) return;
    g_audio_trace_double.tap_frames[tap] += (uint64_t)count;
}

void audio_trace_event(uint32_t type, uint32_t value, uint32_t argument) {
    g_audio_trace_double.events.push_back({type, value, argument});
}

void audio_trace_set_tap_rate(int tap, int rate) {
    // A rate of 0 keeps the previous one.
    if (tap >= 0 && tap <= 3 && rate != 0) g_audio_trace_double.tap_rate[tap] = rate;
}

int spu_shadow_enabled() { return g_audio_trace_double.shadow_enabled; }
void spu_shadow_reset() { g_audio_trace_double.shadow_resets++; }
void spu_shadow_process(int16_t *, int) { g_audio_trace_double.shadow_process_calls++; }
