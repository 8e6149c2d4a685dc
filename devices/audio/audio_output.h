#pragma once
// Host audio output: the pump turns elapsed guest time into SPU frames and
// hands them to the resampling ring (or, in legacy mode, the device queue);
// SDL's audio thread pulls from the ring. Emulation thread only, except
// sdl_drc_callback (audio thread, under the device lock).
#include <atomic>
#include <cstdint>

#include "devices/audio/audio_resampler.h"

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
// The guest cycles the pump has not rendered yet; a machine state keeps them.
uint64_t sdl_audio_unrendered_cycles();
// After a state load: the pump renders on from the restored cycle count with
// `unrendered` cycles still to render, exactly as after the save. The frames
// already handed to the host from the abandoned run are not counted as an
// underrun (legacy mode drops them from the device queue).
void sdl_audio_resume_after_load(uint64_t unrendered);
void sdl_drc_callback(void *user, uint8_t *buffer, int bytes);
int psx_audio_out_stats(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *overflows, double *adjust,
                        int *legacy, int *host_rate);

// Start-up and shutdown of the device with the ring: SDL audio, device open
// (with the pull callback unless legacy), ring set-up, resume. Returns 0 when
// a device is open, -1 when audio stays off (the pump then renders and drops).
int psx_audio_output_open();
void psx_audio_output_close();
// Back to the state before the first pump (tests, session restart); the
// legacy switch is read again afterwards.
void psx_audio_output_reset_pump();
