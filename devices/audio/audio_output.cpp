// The audio pump, the pull callback and the output statistics.
#include "devices/audio/audio_output.h"

#include <SDL.h>

#include <cstdlib>

#include "devices/audio/audio_trace.h"
#include "devices/audio/sdl_audio.h"
#include "devices/spu/spu.h"
#include "platform/env/psx_env.h"
#include "platform/psx_log.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/psx_services.h"

int g_audio_freq = 44100;
int g_audio_host_rate = 44100;
uint32_t sdl_audio_device;
int16_t sdl_audio_buf[2048 * 2];
int s_audio_gate;
int sdl_audio_fadein_left;
int g_audio_cycle_resync;
int g_audio_unmute_resync;
uint64_t g_turbo_audio_sink_frames;
std::atomic<uint64_t> g_legacy_underruns;
RabState s_drc;
bool s_drc_ready;

namespace {

constexpr uint32_t kCyclesPerFrame = 768;  // 33.8688 MHz / 44,100 Hz
constexpr int kChunk = 2048;
constexpr int kFadeFrames = 1764;             // 40 ms
constexpr uint32_t kLegacyMaxQueued = 35280;  // 200 ms of stereo 16-bit

// Cycle count at the last pump; 0 means there is no starting point yet, so no time has elapsed.
uint64_t last_cycles;
// Cycles too few to make a whole frame, kept for the next pump so that rounding never loses time.
uint64_t cycle_carry;
uint64_t prev_underruns;
int had_audio;
int s_legacy = -1;  // PSXTOVREL_AUDIO_LEGACY, read once per session

RabConfig output_config(double out_rate) {
    return RabConfig{2, 44100, out_rate, 32, 512, 180, 280, 0.02, 0, 0.005, 75, 0.75, 1.0};
}

// The fade is linear and runs on across calls. With 1764 frames left the gain starts at 0/1764;
// after a call of 735 frames, 1029 are left and the next call starts at 735/1764. A volume of 100
// or more leaves the samples as they are.
void apply_fade_and_volume(int16_t *buf, int frames) {
    if (sdl_audio_fadein_left > 0) {
        int left = sdl_audio_fadein_left;
        int n = left < frames ? left : frames;
        for (int j = 0; j < n; j++) {
            int g = kFadeFrames - left + j;
            buf[2 * j] = (int16_t)(buf[2 * j] * g / kFadeFrames);
            buf[2 * j + 1] = (int16_t)(buf[2 * j + 1] * g / kFadeFrames);
        }
        sdl_audio_fadein_left = left - n;
    }
    int vol = g_psx_services.host_volume_get();
    if (vol < 100) {
        for (int i = 0; i < 2 * frames; i++) buf[i] = (int16_t)(buf[i] * vol / 100);
    }
}

void deliver(int frames, bool legacy) {
    if (legacy) {
        audio_trace_pcm(2, sdl_audio_buf, frames);
        psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, (uint32_t)frames * 4);
        had_audio = 1;
        return;
    }
    // The device's callback pulls from the same ring, so the push is made under the device lock.
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, sdl_audio_buf, frames);
    psx_sdl_audio_unlock(sdl_audio_device);
}

// Decides whether this pump's frames are kept and what level its event records.
bool keep_frames(bool sink, bool legacy, uint32_t *level) {
    *level = 0;
    bool device = sdl_audio_device != 0;
    if (legacy) {
        uint32_t queued = device ? psx_sdl_audio_queued_size(sdl_audio_device) : 0;
        *level = queued;
        // The level is already set here, so the pump's trace event carries it even when the frames
        // are dropped.
        if (sink || !device) return false;
        // Dropping the whole pump's frames keeps the delay from growing while the device is
        // behind.
        if (queued > kLegacyMaxQueued) {
            audio_trace_event(3, queued, 0);
            return false;
        }
        // An empty queue is an underrun only once something has been queued; before that it is
        // just the start.
        if (queued == 0 && had_audio) {
            g_legacy_underruns.fetch_add(1, std::memory_order_relaxed);
            audio_trace_event(4, 0, 0);
        }
        return true;
    }
    if (!s_drc_ready) return false;
    *level = (uint32_t)s_drc.fill_ms.load(std::memory_order_relaxed);
    if (sink || !device) return false;
    uint64_t now = s_drc.underruns.load(std::memory_order_relaxed);
    // Takes the current count as the new baseline, so underruns from the gap are not traced.
    if (g_audio_unmute_resync) {
        prev_underruns = now;
        g_audio_unmute_resync = 0;
    } else if (now > prev_underruns) {
        audio_trace_event(4, (uint32_t)(now - prev_underruns), 1);
        prev_underruns = now;
    }
    return true;
}

// The stream jumps (a load, a re-anchor): legacy mode drops what the device
// still queues; the ring does not count the gap as an underrun.
void restart_host_stream() {
    if (audio_legacy_mode() && sdl_audio_device)
        psx_sdl_audio_clear(sdl_audio_device);
    else
        g_audio_unmute_resync = 1;
}

}  // namespace

// The flag is read on the first call and kept until psx_audio_output_reset_pump sets s_legacy back
// to -1.
int audio_legacy_mode() {
    if (s_legacy < 0) s_legacy = psx_env_flag(PsxEnv::PSXTOVREL_AUDIO_LEGACY);
    return s_legacy;
}

// Turns the cycles since the last pump into frames and renders them. Rendering goes ahead even
// when the frames are not kept; sink mode counts them instead of delivering them.
void sdl_audio_pump(bool sink) {
    bool legacy = audio_legacy_mode() != 0;
    bool netplay = g_psx_netplay_active != 0;
    uint32_t level;
    bool keep = keep_frames(sink, legacy, &level);
    uint64_t now = psx_cycle_count;
    // The time up to now is discarded without rendering, and counting starts again from here.
    if (g_audio_cycle_resync) {
        last_cycles = now;
        cycle_carry = 0;
        g_audio_cycle_resync = 0;
        restart_host_stream();
        return;
    }
    // For example, 2000 elapsed cycles give 2 frames and leave 464 in the carry.
    uint64_t elapsed = cycle_carry + now - (last_cycles ? last_cycles : now);
    last_cycles = now;
    uint64_t frames = elapsed / kCyclesPerFrame;
    cycle_carry = elapsed % kCyclesPerFrame;
    if (frames == 0) return;
    // With netplay active the full count is rendered, in chunks of at most kChunk, so no emulated
    // time is skipped.
    if (frames > (uint64_t)kChunk && !netplay) {
        // After a stall only the newest 46 ms are rendered; the rest of the time is dropped.
        cycle_carry = 0;
        frames = kChunk;
    }
    audio_trace_event(2, (uint32_t)frames, level);
    int chunk = 0;
    for (uint64_t done = 0; done < frames; done += (uint64_t)chunk) {
        chunk = frames - done < (uint64_t)kChunk ? (int)(frames - done) : kChunk;
        spu_render(sdl_audio_buf, chunk);
        if (sink) {
            g_turbo_audio_sink_frames += (uint64_t)chunk;
            audio_trace_event(10, (uint32_t)chunk, 0);
        }
    }
    if (!keep || !sdl_audio_device) return;
    apply_fade_and_volume(sdl_audio_buf, chunk);
    deliver(chunk, legacy);
}

// Cycles passed but not yet rendered, in the form sdl_audio_resume_after_load takes. If the
// counter is behind last_cycles, only the carry counts, as the unsigned difference would wrap.
uint64_t sdl_audio_unrendered_cycles() {
    const uint64_t now = psx_cycle_count;
    return cycle_carry + (last_cycles && now > last_cycles ? now - last_cycles : 0);
}

void sdl_audio_resume_after_load(uint64_t unrendered) {
    // A resync still pending would make the next pump throw away the carry set below.
    g_audio_cycle_resync = 0;
    last_cycles = psx_cycle_count;
    cycle_carry = unrendered;
    restart_host_stream();
}

// Gate 1 skips the pump, 2 renders without output, and other values pump normally.
void sdl_audio_pump_midframe() {
    if (s_audio_gate == 1) return;
    sdl_audio_pump(s_audio_gate == 2);
}

// The device calls this for more samples, 4 bytes a stereo frame. Until the resampler is ready it
// must still fill the buffer, so it writes zeros.
void sdl_drc_callback(void *, uint8_t *buffer, int bytes) {
    int frames = bytes / 4;
    int16_t *out = (int16_t *)buffer;
    if (!s_drc_ready) {
        for (int i = 0; i < 2 * frames; i++) out[i] = 0;
        return;
    }
    rab_pull(&s_drc, out, frames);
    audio_trace_pcm(2, out, frames);
}

// Each pointer may be null to skip that value. Without a ready ring the fill comes from the device
// queue at 176400 bytes a second: 35280 bytes are 200 ms. The result then tells whether a device
// is open.
int psx_audio_out_stats(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *overflows, double *adjust,
                        int *legacy, int *host_rate) {
    int is_legacy = audio_legacy_mode();
    if (legacy) *legacy = is_legacy;
    if (host_rate) *host_rate = g_audio_host_rate;
    if (s_drc_ready && !is_legacy) {
        if (fill_ms) *fill_ms = s_drc.fill_ms.load(std::memory_order_relaxed);
        if (target_ms) *target_ms = s_drc.cfg.target_ms;
        if (underruns) *underruns = s_drc.underruns.load(std::memory_order_relaxed);
        if (overflows) *overflows = s_drc.overflows.load(std::memory_order_relaxed);
        if (adjust) *adjust = s_drc.last_adjust.load(std::memory_order_relaxed);
        return 1;
    }
    uint32_t queued = sdl_audio_device ? psx_sdl_audio_queued_size(sdl_audio_device) : 0;
    if (fill_ms) *fill_ms = queued / 176400.0 * 1000.0;
    if (target_ms) *target_ms = 0;
    if (underruns) *underruns = g_legacy_underruns.load(std::memory_order_relaxed);
    if (overflows) *overflows = 0;
    if (adjust) *adjust = 0;
    return sdl_audio_device != 0;
}

int psx_audio_output_open() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        psx_log(PSX_LOG_CORE, "audio output off: %s", SDL_GetError());
        return -1;
    }
    bool legacy = audio_legacy_mode() != 0;
    // Without a callback SDL plays what is queued, which is how legacy mode delivers.
    SdlAudioSpec spec{g_audio_freq, AUDIO_S16LSB, 2, 1024, legacy ? nullptr : sdl_drc_callback, nullptr};
    SdlAudioSpec have{};
    sdl_audio_device = psx_sdl_audio_open(&spec, &have);
    if (!sdl_audio_device) {
        psx_log(PSX_LOG_CORE, "audio output off: cannot open the device: %s", SDL_GetError());
        return -1;
    }
    if (!legacy) {
        // The resampler is set up for the rate the device reports, which may differ from the one
        // requested.
        RabConfig cfg = output_config(have.rate);
        psx_sdl_audio_lock(sdl_audio_device);
        // A failure here does not fail the open: the callback sees the flag clear and plays
        // silence.
        s_drc_ready = rab_init(&s_drc, &cfg) == 0;
        psx_sdl_audio_unlock(sdl_audio_device);
        if (!s_drc_ready) psx_log(PSX_LOG_CORE, "audio output: resampler set-up failed; playing silence");
    }
    g_audio_host_rate = have.rate;
    audio_trace_set_tap_rate(2, have.rate);
    // Playback starts last, once the ring and the host rate are in place.
    psx_sdl_audio_resume(sdl_audio_device);
    return 0;
}

// The device is closed before the ring is freed, so that no callback pulls from released memory.
// Calling it again does nothing, as both the handle and the flag are cleared.
void psx_audio_output_close() {
    if (sdl_audio_device) {
        psx_sdl_audio_clear(sdl_audio_device);
        psx_sdl_audio_close(sdl_audio_device);
    }
    sdl_audio_device = 0;
    if (s_drc_ready) {
        s_drc_ready = false;
        rab_free(&s_drc);
    }
}

// Returns the pump to its state before the first call; the next one only sets its starting point.
// The device and the ring are left alone.
void psx_audio_output_reset_pump() {
    last_cycles = cycle_carry = prev_underruns = 0;
    had_audio = 0;
    s_legacy = -1;
    s_audio_gate = sdl_audio_fadein_left = g_audio_cycle_resync = g_audio_unmute_resync = 0;
    g_turbo_audio_sink_frames = 0;
    g_legacy_underruns = 0;
}
