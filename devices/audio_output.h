#pragma once
// Host audio output: the pump turns elapsed guest time into SPU frames and
// hands them to the resampling ring (or, in legacy mode, the device queue);
// SDL's audio thread pulls from the ring. Emulation thread only, except
// sdl_drc_callback (audio thread, under the device lock).
#include <atomic>
#include <cstdint>

#include "devices/audio_resampler.h"

extern int g_audio_freq;       // rate requested from the device
extern int g_audio_host_rate;  // rate actually opened
extern uint32_t sdl_audio_device;
extern int16_t sdl_audio_buf[2048 * 2];

// Front-end controls read by the pump.
extern int s_audio_gate;  // 0 normal, 1 muted, 2 sink
extern int sdl_audio_fadein_left;
extern int g_audio_cycle_resync;
extern int g_audio_unmute_resync;
extern uint64_t g_turbo_audio_sink_frames;
extern std::atomic<uint64_t> g_legacy_underruns;

extern RabState s_drc;
extern bool s_drc_ready;

// PSXTOVREL_AUDIO_LEGACY set to a value not starting with "0"; read once.
int audio_legacy_mode();
// Renders the frames due since the previous call; delivers them unless sink.
void sdl_audio_pump(bool sink);
void sdl_audio_pump_midframe();
// The pump's render position: the guest cycle it last rendered up to and the
// cycles carried into the next frame. A state load that must continue exactly
// as the live run did puts back the position of the moment the state was taken.
struct AudioPumpPosition {
    uint64_t last_cycles;
    uint64_t carry;
};
AudioPumpPosition sdl_audio_pump_position();
void sdl_audio_set_pump_position(AudioPumpPosition position);
void sdl_drc_callback(void *user, uint8_t *buffer, int bytes);
int psx_audio_out_stats(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *overflows,
                        double *adjust, int *legacy, int *host_rate);

// Start-up and shutdown of the device with the ring: SDL audio, device open
// (with the pull callback unless legacy), ring set-up, resume. Returns 0 when
// a device is open, -1 when audio stays off (the pump then renders and drops).
int psx_audio_output_open();
void psx_audio_output_close();
// Back to the state before the first pump (tests, session restart); the
// legacy switch is read again afterwards.
void psx_audio_output_reset_pump();
