// The SPU mixer: one output frame per 768 guest cycles, voices, CD audio,
// capture, noise and reverb in the console's order.
#include <cstring>

#include "devices/audio/audio_trace.h"
#include "devices/spu/spu_internal.h"
#include "devices/spu/spu_ram_versions.h"
#include "devices/spu/spu_shadow.h"
#include "devices/spu/spu_voice_run.h"

// Renders the SPU's output as interleaved 16-bit stereo. spu_render cuts a request into runs of
// frames: for each run it steps the noise generator, lets the voices add into the run's sums, then
// walks the frames in order, adding CD audio, writing the capture buffers, running the reverb and
// applying the main volume. These steps work on g_spu, so their order within a frame is part of
// the result. Along the way a tap of each frame, up to a fixed cap, is recorded here for the
// shadow mixer, which gets the finished buffer last.
SpuShadowFrame s_shadow_tap[SPU_MAX_RENDER_FRAMES];
int s_shadow_tap_on;
int s_shadow_tap_frame;

namespace {

// The dry voice mix of the call's first frames, clamped, kept only to be traced as channel 3.
int16_t s_voice_sum[SPU_MAX_RENDER_FRAMES * 2];
const int16_t s_silence[SPU_MAX_RENDER_FRAMES * 2] = {};

int16_t main_level(int side) {
    uint16_t reg = g_spu.regs[SPU_R_MAIN_VOL_L + side];
    SweepEnv &env = g_spu.sweep_main_env[side];
    // Bit 14 ends up as the sign: 0x3FFF gives 0x7FFE, 0x4000 gives -0x8000.
    if (!(reg & 0x8000)) return (int16_t)(uint16_t)(reg * 2);
    int16_t level = env.level;
    // The frame uses the level from before this step. Since each call moves the sweep on, it must
    // be made exactly once per side and frame.
    sweep_env_step(&env, reg);
    return level;
}

void noise_step(uint16_t spucnt) {
    // Each frame takes 4 to 7 off the timer, by bits 8-9 of SPUCNT.
    g_spu.noise_timer -= (int32_t)((spucnt >> 8) & 3) + 4;
    if (g_spu.noise_timer >= 0) return;
    uint16_t s = g_spu.noise_lfsr;
    // The final ^ 1 keeps a register of all zeros from sticking: it shifts in a 1.
    uint16_t bit = (uint16_t)(((s >> 15) ^ (s >> 12) ^ (s >> 11) ^ (s >> 10) ^ 1) & 1);
    g_spu.noise_lfsr = (uint16_t)((s << 1) | bit);
    int32_t add = 0x20000 >> ((spucnt >> 10) & 0xF);
    g_spu.noise_timer += add;
    // One reload may not be enough. With the shift at 15 the reload is 4, so a timer of 0 less 7
    // goes to -7, then -3, then 1. Two always suffice from a timer that was not negative, and the
    // register still shifts only once.
    if (g_spu.noise_timer < 0) g_spu.noise_timer += add;
}

void cd_frame(SpuFrameSums &sums, uint16_t spucnt, int16_t *cd_l, int16_t *cd_r) {
    // Pulled before the enable bit is looked at, so the CD input keeps moving and the capture
    // buffers still get its samples while CD mixing is off.
    spu_cd_audio_pull(cd_l, cd_r);
    if (!(spucnt & 1)) return;
    int32_t l = ((int16_t)g_spu.regs[SPU_R_CD_VOL_L] * *cd_l) >> 15;
    int32_t r = ((int16_t)g_spu.regs[SPU_R_CD_VOL_R] * *cd_r) >> 15;
    sums.dry_l += l;
    sums.dry_r += r;
    // The reverb send also needs bit 0, because of the return above.
    if (spucnt & 4) {
        sums.rev_l += l;
        sums.rev_r += r;
    }
}

// The four capture buffers at the start of sound RAM (CD left and right,
// voices 1 and 3), one halfword each at the capture position (at most 0x3FE,
// so no buffer wraps).
// The IRQ checks come first, in the buffers' order: a store never changes
// what a check finds.
void capture_frame(int16_t cd_l, int16_t cd_r, int16_t voice1, int16_t voice3) {
    const uint32_t pos = g_spu.capture_pos;
    if ((g_spu.regs[SPU_R_SPUCNT] & 0x40) && !g_spu.irq_flag)
        for (uint32_t k = 0; k < 4; k++) spu_irq_check(0x400 * k + pos, 2);
    // spu_render marks these four blocks as stored once per call, so no mark is made per frame.
    spu_ram_put16(pos, (uint16_t)cd_l);
    spu_ram_put16(0x400 + pos, (uint16_t)cd_r);
    spu_ram_put16(0x800 + pos, (uint16_t)voice1);
    spu_ram_put16(0xC00 + pos, (uint16_t)voice3);
}

int16_t output_side(int32_t sum, int32_t reverb, int16_t level) {
    // The sum is clamped before the volume is applied, so a loud mix clips even at a low main
    // volume. Only -0x8000 times -0x8000 then leaves the 16-bit range, giving 0x8000, which is why
    // just the upper end is limited below.
    int32_t v = (spu_clamp16(sum + reverb) * level) >> 15;
    return (int16_t)(v > 0x7FFF ? 0x7FFF : v);
}

void count_frame(int16_t l, int16_t r, int32_t *call_peak) {
    // Widened so that -32768 counts as a peak of 32768.
    int32_t ml = l < 0 ? -(int32_t)l : l;
    int32_t mr = r < 0 ? -(int32_t)r : r;
    int32_t m = ml > mr ? ml : mr;
    if (m > 0) g_spu_stats.nonzero_frames++;
    if (m > *call_peak) *call_peak = m;
}

// With the SPU off the output is silence, and noise, capture position and reverb stand still. The
// shadow tap still gets its frames, with the main volume filled in.
void render_disabled(int16_t *out, int n) {
    std::memset(out, 0, sizeof(int16_t) * 2 * (size_t)n);
    s_shadow_tap_on = spu_shadow_enabled();
    // Zeroed first: a count left from an earlier call would make spu_shadow_process mix old
    // frames.
    s_shadow_tap_frame = 0;
    if (!s_shadow_tap_on) return;
    int m = n < SPU_MAX_RENDER_FRAMES ? n : SPU_MAX_RENDER_FRAMES;
    for (int f = 0; f < m; f++) {
        SpuShadowFrame &t = s_shadow_tap[f];
        t = SpuShadowFrame{};
        for (int side = 0; side < 2; side++) {
            uint16_t reg = g_spu.regs[SPU_R_MAIN_VOL_L + side];
            int16_t level = spu_volume_level(reg, g_spu.sweep_main_env[side]);
            (side ? t.main_r : t.main_l) = (int16_t)(level / 2);
        }
    }
    s_shadow_tap_frame = m;
}

}  // namespace

void spu_render(int16_t *out, int n) {
    if (!out || n <= 0) return;
    // Control, noise and echo bits are read once and hold for the whole call.
    uint16_t spucnt = g_spu.regs[SPU_R_SPUCNT];
    bool enabled = spucnt & 0x8000;
    if (!enabled) {
        render_disabled(out, n);
    } else {
        uint32_t non = spu_reg32(SPU_R_NON);
        uint32_t eon = spu_reg32(SPU_R_EON);
        s_shadow_tap_on = spu_shadow_enabled();
        s_shadow_tap_frame = 0;
        int tap_frames = n < SPU_MAX_RENDER_FRAMES ? n : SPU_MAX_RENDER_FRAMES;
        // Clears what the previous call left, so a voice that writes nothing this time does not
        // show up with old data.
        if (s_shadow_tap_on) std::memset(s_shadow_tap, 0, sizeof(SpuShadowFrame) * (size_t)tap_frames);
        // The four capture buffers (1 KiB each, blocks 0-3) are written below.
        for (uint32_t at = 0; at < 0x1000; at += SPU_RAM_BLOCK_BYTES) spu_ram_note_store(at);
        // spu_reverb_frame uses the reverb plan without checking it against the registers, so it
        // has to be brought up to date before the first frame.
        spu_reverb_prepare();
        SpuVoiceSet voices;
        const bool any_active = voices.active != 0;
        int32_t call_peak = 0;
        // Static storage keeps old contents, so the noise and sums of a run's frames are set again
        // below before the voices use them.
        static SpuRunSums run;
        for (int f0 = 0; f0 < n;) {
            // In a longer run the voices are rendered ahead of the capture and reverb stores of
            // the same frames. That is done only when spu_voices_stay_apart agrees; otherwise each
            // frame is finished before the next begins.
            const bool apart = n - f0 > 1 && any_active && spu_voices_stay_apart(voices, spucnt);
            const int frames = !apart ? 1 : (n - f0 < SPU_RUN_FRAMES ? n - f0 : SPU_RUN_FRAMES);
            // The noise the voices hear is the generator's before each frame's step.
            for (int k = 0; k < frames; k++) {
                run.noise[k] = (int16_t)g_spu.noise_lfsr;
                noise_step(spucnt);
                run.frames[k] = SpuFrameSums{};
            }
            if (any_active) {
                if (apart) spu_event_run_open();
                spu_voices_run(voices, run, f0, frames, spucnt, non, eon, tap_frames);
                if (apart) spu_event_run_close();
            }
            for (int k = 0; k < frames; k++) {
                const int f = f0 + k;
                // Null when the shadow is off or the frame lies past the tap's end.
                SpuShadowFrame *tap = (s_shadow_tap_on && f < tap_frames) ? &s_shadow_tap[f] : nullptr;
                int16_t main_l = main_level(0);
                int16_t main_r = main_level(1);
                SpuFrameSums &sums = run.frames[k];
                if (f < SPU_MAX_RENDER_FRAMES) {
                    // Must come before cd_frame, which adds the CD audio into the same dry sums.
                    s_voice_sum[2 * f] = (int16_t)spu_clamp16(sums.dry_l);
                    s_voice_sum[2 * f + 1] = (int16_t)spu_clamp16(sums.dry_r);
                }
                int16_t cd_l, cd_r;
                cd_frame(sums, spucnt, &cd_l, &cd_r);
                // The CD samples are captured as pulled, without the CD volume.
                capture_frame(cd_l, cd_r, (int16_t)sums.capture_v1, (int16_t)sums.capture_v3);
                // Two bytes a frame: 0x3FE wraps to 0, so a lap takes 512 frames.
                g_spu.capture_pos = (g_spu.capture_pos + 2) & 0x3FF;
                int32_t rev_l, rev_r;
                // With bit 7 clear the reverb still reads and advances, but takes no input and
                // writes nothing to sound RAM.
                spu_reverb_frame(sums.rev_l, sums.rev_r, spucnt & 0x80, &rev_l, &rev_r);
                out[2 * f] = output_side(sums.dry_l, rev_l, main_l);
                out[2 * f + 1] = output_side(sums.dry_r, rev_r, main_r);
                count_frame(out[2 * f], out[2 * f + 1], &call_peak);
                if (tap) {
                    // The tap holds volumes at half scale, 0x4000 standing for 1.0, as
                    // spu_shadow_mix expects.
                    tap->main_l = (int16_t)(main_l / 2);
                    tap->main_r = (int16_t)(main_r / 2);
                    tap->spu_enabled = 1;
                }
            }
            f0 += frames;
        }
        if (s_shadow_tap_on) s_shadow_tap_frame = tap_frames;
        g_spu_stats.last_peak = call_peak;
        if (call_peak > g_spu_stats.peak) g_spu_stats.peak = call_peak;
        audio_trace_pcm(3, s_voice_sum, tap_frames);
        // Frames past the cap were not kept, so silence fills channel 3 up to the same n frames as
        // channel 0.
        for (int done = tap_frames; done < n; done += SPU_MAX_RENDER_FRAMES) {
            int chunk = n - done < SPU_MAX_RENDER_FRAMES ? n - done : SPU_MAX_RENDER_FRAMES;
            audio_trace_pcm(3, s_silence, chunk);
        }
    }
    g_spu_stats.render_frames += (uint64_t)n;
    // Runs before the trace below, as it may replace samples in out; channel 0 thus records what
    // is really played.
    spu_shadow_process(out, n);
    for (int done = 0; done < n; done += SPU_MAX_RENDER_FRAMES) {
        int chunk = n - done < SPU_MAX_RENDER_FRAMES ? n - done : SPU_MAX_RENDER_FRAMES;
        audio_trace_pcm(0, out + 2 * done, chunk);
    }
}
