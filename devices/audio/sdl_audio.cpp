// SDL2 audio device behind the wrapper of sdl_audio.h. The device lock stands
// in for a stream lock: SDL holds it while the callback runs.
#include "devices/audio/sdl_audio.h"

#include <SDL.h>

#include <cstring>

namespace {

// Opens one SDL playback device and keeps its id, callback and user pointer in file-level state
// that the other calls work on. With a callback, SDL's audio thread pulls through
// psx_sdl_audio_feed; without one, the caller pushes through psx_sdl_audio_queue. A device opens
// paused, so psx_sdl_audio_resume must follow before sound plays.
SDL_AudioDeviceID s_audio_device;
PsxAudioCallback s_audio_callback;
void *s_audio_userdata;

// SDL's callback: asks ours for the buffer in pieces of at most 16 KiB.
void psx_sdl_audio_feed(void *, Uint8 *stream, int len) {
    int done = 0;
    while (s_audio_callback && done < len) {
        int piece = len - done < 16384 ? len - done : 16384;
        s_audio_callback(s_audio_userdata, stream + done, piece);
        done += piece;
    }
    // Without a callback the rest of the buffer is filled with zeros, so no stale memory is
    // played.
    if (done < len) std::memset(stream + done, 0, (size_t)(len - done));
}

}  // namespace

uint32_t psx_sdl_audio_open(const SdlAudioSpec *spec, SdlAudioSpec *out) {
    if (!spec || s_audio_device) return 0;
    SDL_AudioSpec want{};
    want.freq = spec->rate;
    want.format = (SDL_AudioFormat)spec->format;
    want.channels = spec->channels;
    want.samples = spec->buffer_frames;
    // Set before the device opens, so the callback is in place before SDL's thread can ask for
    // data. Leaving want.callback null selects SDL's queue mode.
    if (spec->callback) {
        s_audio_callback = spec->callback;
        s_audio_userdata = spec->user;
        want.callback = psx_sdl_audio_feed;
    }
    SDL_AudioSpec have{};
    // Allowing no changes makes SDL convert to the requested format itself if the hardware
    // differs.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        s_audio_callback = nullptr;
        s_audio_userdata = nullptr;
        return 0;
    }
    s_audio_device = dev;
    if (out) {
        *out = SdlAudioSpec{};
        out->rate = have.freq;
        out->format = have.format;
        out->channels = have.channels;
        out->buffer_frames = have.samples;
    }
    return dev;
}

int psx_sdl_audio_resume(uint32_t) {
    if (!s_audio_device) return -1;
    SDL_PauseAudioDevice(s_audio_device, 0);
    return 0;
}

void psx_sdl_audio_close(uint32_t) {
    // Closing comes first: it ends SDL's callbacks before the pointers they use are cleared.
    if (s_audio_device) SDL_CloseAudioDevice(s_audio_device);
    s_audio_device = 0;
    s_audio_callback = nullptr;
    s_audio_userdata = nullptr;
}

void psx_sdl_audio_clear(uint32_t) {
    if (s_audio_device) SDL_ClearQueuedAudio(s_audio_device);
}

uint32_t psx_sdl_audio_queued_size(uint32_t) { return s_audio_device ? SDL_GetQueuedAudioSize(s_audio_device) : 0; }

int psx_sdl_audio_queue(uint32_t, const void *data, uint32_t bytes) {
    if (!s_audio_device) return -1;
    return SDL_QueueAudio(s_audio_device, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
    if (s_audio_device) SDL_LockAudioDevice(s_audio_device);
}

void psx_sdl_audio_unlock(uint32_t) {
    if (s_audio_device) SDL_UnlockAudioDevice(s_audio_device);
}
