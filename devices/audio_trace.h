#pragma once
// Audio pipeline trace: four PCM taps and an event ring, read back only by the
// debug server. Tap 0 final SPU output, 1 CD audio in, 2 host output, 3 dry voices.
#include <cstdint>

void audio_trace_init();
// Appends count interleaved stereo frames to the tap's ring.
void audio_trace_pcm(int tap, const int16_t *frames, int count);
void audio_trace_event(uint32_t type, uint32_t value, uint32_t argument);
void audio_trace_set_tap_rate(int tap, int rate);
