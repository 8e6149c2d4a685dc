// The automatic movie skip and the audio gate that mutes it.
#include <cstdint>

#include "devices/audio/audio_output.h"
#include "devices/mdec/mdec.h"
#include "disc/cdrom/cdrom.h"
#include "frontend/frame/frame_services.h"
#include "frontend/frame/frame_speed.h"
#include "frontend/frame/host_volume.h"
#include "frontend/frame/pad_sampling.h"
#include "frontend/settings/frontend_config.h"
#include "runtime/bus/memory.h"

namespace {

// A movie with XA sound keeps the skip asserted this many frames after its
// last decode, so the game sees Start across its own polling gaps.
constexpr int kXaHoldFrames = 4;
constexpr int kFmvPresentEvery = 30;
constexpr int kStartPressed = 0xFFF7;  // active-low word with only Start down
// 40 ms of stereo frames at 44,100 Hz: the fade-out block and the fade-in.
constexpr int kFadeFrames = 1764;
// Frames the audio step rests after a skip before it fades back in.
constexpr int kMuteHangoverFrames = 8;

uint32_t s_fmv_skip_last_mdec;
int s_fmv_skip_hold;
bool s_fmv_skip_active;
int s_fmv_skip_present_skip;

bool s_muted;
int s_hangover;
bool s_sink_was_active;

int16_t s_fade_block[kFadeFrames * 2];

void apply_skip() {
    if (g_fmv_skip_total_table) {
        uint32_t id = psx_read_byte(uint32_t(g_fmv_skip_movie_id)) & 0xFF;
        psx_write_half(uint32_t(g_fmv_skip_total_table) + id * 2, uint32_t(g_fmv_skip_end_total) & 0xFFFF);
    } else {
        set_pad_word_noted(0, kStartPressed);
    }
}

// Renders one block, fades it from the current gain down to silence and hands
// it to the output, so muting does not click.
void fade_out_block() {
    const FrameServices &s = g_frame_services;
    s.spu_render(s_fade_block, kFadeFrames);
    double start = (1.0 - double(sdl_audio_fadein_left) / kFadeFrames) * host_volume_get() / 100.0;
    for (int i = 0; i < kFadeFrames; i++) {
        double gain = start * double(kFadeFrames - i) / kFadeFrames;
        s_fade_block[2 * i] = int16_t(s_fade_block[2 * i] * gain);
        s_fade_block[2 * i + 1] = int16_t(s_fade_block[2 * i + 1] * gain);
    }
    sdl_audio_fadein_left = 0;
    s.audio_output_block(s_fade_block, kFadeFrames);
}

void start_fade_in() {
    sdl_audio_fadein_left = kFadeFrames;
    g_audio_unmute_resync = 1;
}

}  // namespace

bool fmv_skip_step(bool allowed) {
    s_fmv_skip_active = false;
    if (!g_auto_skip_fmv || !allowed) return false;
    uint32_t count = mdec_get_decode_count();
    bool xa = cdrom_xa_stream_active() != 0;
    bool skip = false;
    if (count != s_fmv_skip_last_mdec) {
        if (xa) {
            s_fmv_skip_hold = kXaHoldFrames;
            skip = true;
        } else if (g_fmv_skip_no_xa) {
            s_fmv_skip_hold = g_fmv_skip_no_xa_hold;
            skip = s_fmv_skip_hold > 0;
        } else if (s_fmv_skip_hold > 0) {
            s_fmv_skip_hold--;
        }
    } else if (s_fmv_skip_hold > 0) {
        s_fmv_skip_hold--;
        skip = s_fmv_skip_hold > 0 && (xa || g_fmv_skip_no_xa);
    }
    s_fmv_skip_last_mdec = count;
    if (skip) apply_skip();
    s_fmv_skip_active = skip;
    return skip;
}

bool fmv_skip_active() { return s_fmv_skip_active; }
int fmv_skip_hold() { return s_fmv_skip_hold; }

bool fmv_skip_present_skip() {
    if (!s_fmv_skip_active) return false;
    s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % kFmvPresentEvery;
    return s_fmv_skip_present_skip != 0;
}

void sdl_audio_update(bool turbo) {
    const FrameServices &s = g_frame_services;
    if (s_fmv_skip_active) {
        if (!s_muted) {
            fade_out_block();
            s_muted = true;
        }
        s_audio_gate = 1;
        s_hangover = kMuteHangoverFrames;
        return;  // the SPU is not pumped while skipping
    }
    if (s_muted) {
        if (s_hangover > 0) {
            s_hangover--;
            return;
        }
        s_muted = false;
        start_fade_in();
    }
    if (turbo && g_turbo_audio_sink_enabled) {
        g_turbo_audio_sink_active = 1;
        s_sink_was_active = true;
        s_audio_gate = 2;
        s.audio_pump(true);
        return;
    }
    g_turbo_audio_sink_active = 0;
    if (s_sink_was_active) start_fade_in();
    s_sink_was_active = false;
    s_audio_gate = 0;
    s.audio_pump(false);
}

void fmv_skip_reset() {
    s_fmv_skip_last_mdec = 0;
    s_fmv_skip_hold = 0;
    s_fmv_skip_active = false;
    s_fmv_skip_present_skip = 0;
    s_muted = false;
    s_hangover = 0;
    s_sink_was_active = false;
}
