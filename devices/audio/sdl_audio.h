#pragma once
// Thin wrapper over the host audio device (SDL2): one playback device per
// process, fed either by a pull callback on SDL's audio thread or by queueing.
// The device argument of these calls is not used.
#include <cstdint>

typedef void (*PsxAudioCallback)(void *user, uint8_t *buffer, int bytes);

struct SdlAudioSpec {
    int rate;
    int format;  // SDL's sample format code
    uint8_t channels;
    uint16_t buffer_frames;
    PsxAudioCallback callback;
    void *user;
};

// Opens the default playback device; returns its id, or 0 on failure, for a
// null spec or when a device is already open.
uint32_t psx_sdl_audio_open(const SdlAudioSpec *spec, SdlAudioSpec *out);
int psx_sdl_audio_resume(uint32_t device);
void psx_sdl_audio_close(uint32_t device);
void psx_sdl_audio_clear(uint32_t device);
uint32_t psx_sdl_audio_queued_size(uint32_t device);
int psx_sdl_audio_queue(uint32_t device, const void *data, uint32_t bytes);
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);
