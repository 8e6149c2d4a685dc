// The voices' part of the mixer over a run of frames.
#include "devices/spu/spu_voice_run.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "devices/spu/spu_shadow.h"
#include "devices/spu/spu_voice_step.h"

namespace {

void record_shadow_voice(SpuShadowVoice &r, const SpuVoice &v, int16_t vol_l, int16_t vol_r) {
    int p = v.sample_pos;
    for (int k = 0; k < 4; k++) {
        int idx = p - 1 + k;
        r.s[k] = v.samples[idx < 0 ? 0 : (idx > 27 ? 27 : idx)];
    }
    r.phase = (float)v.pitch_counter * (1.0f / 4096.0f);
    r.env_level = (uint16_t)v.env_level;
    r.vol_l = (int16_t)(vol_l / 2);
    r.vol_r = (int16_t)(vol_r / 2);
    r.active = 1;
}

// Each voice's envelope plan, kept across render calls with the ADSR
// registers it was made from (a run starts it again when they differ); no
// machine state.
SpuEnvPlan s_env_plans[SPU_VOICES];

// Voices 1 and 3 are captured: their output goes to the capture buffers.
constexpr bool captured(int i) { return i == 1 || i == 3; }
[[gnu::always_inline]] inline void capture_out(SpuFrameSums &sums, int i, int32_t out) {
    (i == 1 ? sums.capture_v1 : sums.capture_v3) = out;
}

// A voice's output at its volumes into a frame's sums.
[[gnu::always_inline]] inline void add_voice_out(SpuFrameSums &sums, int32_t out, int32_t vol_l, int32_t vol_r,
                                                 bool reverb) {
    if (out == 0) return;
    const int32_t l = (out * vol_l) >> 15;
    const int32_t r = (out * vol_r) >> 15;
    sums.dry_l += l;
    sums.dry_r += r;
    if (reverb) {
        sums.rev_l += l;
        sums.rev_r += r;
    }
}

// The frames before the envelope's next step: the counter (0 .. 0x7FFF, as
// the rule keeps it) moves by inc a frame and steps on reaching 0x8000, so
// frame j is short of it while counter + (j + 1) × inc <= 0x7FFF (inc is
// at most 0x8000). A counter out of that range (a foreign snapshot) gives
// none: those frames take the full steps.
inline int frames_before_step(int32_t counter, int32_t inc, int most) {
    if (counter < 0 || counter > 0x7FFF || inc < 0 || inc > 0x8000) return 0;
    if (inc == 0) return most;
    const int32_t n = (0x7FFF - counter) / inc;
    return n < most ? (int)n : most;
}

// Whether the voice's next frames may be quiet ones: the envelope's plan is
// the one its phase and level would make, and neither the move from attack
// to decay nor the end of a release is due.
bool quiet_frames_may_start(const SpuVoice &v, const SpuEnvPlan &env) {
    if (env.phase != v.env_phase || env.level != v.env_level) return false;
    if (v.env_phase == SPU_ATTACK) return v.env_level != 0x7FFF;
    return v.env_phase != SPU_RELEASE || v.env_level != 0;
}

// The four interpolation weights of each phase in the order of the samples
// they weigh (spu_gauss), one row of four a phase, so that a frame takes its
// four products in one multiply-add.
struct GaussRows {
    alignas(8) int16_t w[256][4];
    GaussRows() {
        for (int ph = 0; ph < 256; ph++) {
            w[ph][0] = spu_gauss_table[255 - ph], w[ph][1] = spu_gauss_table[511 - ph];
            w[ph][2] = spu_gauss_table[256 + ph], w[ph][3] = spu_gauss_table[ph];
        }
    }
};
const GaussRows s_gauss_rows;

// spu_gauss of samples s[0..3] with the weights of a row: the sums of the
// products are the same in either order.
[[gnu::always_inline]] inline int32_t gauss_by_row(const int16_t *s, const int16_t *w) {
#if defined(__SSE2__)
    const __m128i pairs = _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(w)));
    return (_mm_cvtsi128_si32(pairs) + _mm_cvtsi128_si32(_mm_srli_si128(pairs, 4))) >> 15;
#else
    return (w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3]) >> 15;
#endif
}

// spu_voice_interpolate through a row of weights: the block's samples p - 3
// .. p in place, or gathered with the history before the block's fourth.
[[gnu::always_inline]] inline int32_t interpolate_by_row(const SpuVoice &v) {
    const int p = v.sample_pos > 27 ? 27 : v.sample_pos;
    const int16_t *w = s_gauss_rows.w[spu_voice_phase(v)];
    if (p >= 3) return gauss_by_row(v.samples + p - 3, w);
    alignas(8) int16_t s[4];
    for (int k = 0; k < 4; k++) s[k] = p - 3 + k < 0 ? v.history[p + k] : v.samples[p - 3 + k];
    return gauss_by_row(s, w);
}

// spu_pitch_advance for a position short of the block's end (at most 27), so
// that the room is 28 - pos: the counter keeps its fraction unless the whole
// samples passed run past the block's end.
[[gnu::always_inline]] inline void quiet_pitch_advance(uint32_t &counter, int32_t &pos, uint32_t pitch) {
    const uint32_t c = counter + pitch;
    const int32_t next = pos + (int32_t)(c >> 12);
    if (next <= 28) {
        counter = c & 0xFFF;
        pos = next;
    } else {
        counter = c - ((uint32_t)(28 - pos) << 12);
        pos = 28;
    }
}

// A quiet frame's output into its sums: the sample at the envelope's level,
// clamped, times the two volumes, into the dry sums and, for a voice into the
// reverb, the reverb's (adding a silent sample's zeros changes nothing).
// Returns the output (for the capture).
struct QuietOut {
#if defined(__SSE2__)
    // The volumes as 16-bit lanes beside zeros: dry left and right, then
    // reverb left and right (zero when the voice is not into the reverb).
    __m128i vols;
    QuietOut(int32_t vol_l, int32_t vol_r, bool reverb)
        : vols(_mm_setr_epi32((uint16_t)vol_l, (uint16_t)vol_r, reverb ? (uint16_t)vol_l : 0,
                              reverb ? (uint16_t)vol_r : 0)) {}

    [[gnu::always_inline]] int32_t add(SpuFrameSums &sums, int32_t scaled) const {
        // The saturating pack is the clamp to 16 bits; the lane beside it is 0.
        const __m128i packed = _mm_packs_epi32(_mm_cvtsi32_si128(scaled), _mm_setzero_si128());
        const __m128i parts = _mm_srai_epi32(_mm_madd_epi16(_mm_shuffle_epi32(packed, 0), vols), 15);
        __m128i *at = reinterpret_cast<__m128i *>(&sums.dry_l);
        _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), parts));
        return (int16_t)_mm_cvtsi128_si32(packed);
    }
#else
    int32_t vol_l, vol_r;
    bool reverb;
    QuietOut(int32_t l, int32_t r, bool rev) : vol_l(l), vol_r(r), reverb(rev) {}

    [[gnu::always_inline]] int32_t add(SpuFrameSums &sums, int32_t scaled) const {
        const int32_t out = spu_clamp16(scaled);
        add_voice_out(sums, out, vol_l, vol_r, reverb);
        return out;
    }
#endif
};

// A playing voice's quiet frames from k on: frames in which only its sound
// and its envelope move, so each takes the steps of a full frame that change
// anything (the envelope counter's add, made for all of them at the end, the
// pitch, the sums, the next block when one is used up) and nothing else. A
// frame whose envelope counter reaches a step takes the full envelope rule,
// and the plan for the level it leaves; the quiet frames go on while the
// voice stays in a phase and level they may start from (see
// quiet_frames_may_start) and no block fetch ends the sound (end without
// repeat moves the envelope into release). The frame after them, and the
// rest, take the full steps. Volumes stand still (no sweep), no shadow tap is
// on and no IRQ can be raised (a run of several frames). Returns the first
// frame not done.
template <bool kNoise, bool kCaptured>
[[gnu::always_inline]] inline int quiet_frames(SpuVoice &v, SpuEnvPlan &env, int i, SpuRunSums &run, int k, int frames,
                                               uint32_t pitch, int32_t vol_l, int32_t vol_r, bool reverb,
                                               uint16_t spucnt) {
    int32_t inc = env.step.inc, level = v.env_level;
    uint8_t env_phase = v.env_phase;
    int end = k + frames_before_step(v.env_counter, inc, frames - k);
    int32_t pos = v.sample_pos;
    uint32_t phase = v.pitch_counter;
    int from = k;
    const QuietOut sink(vol_l, vol_r, reverb);
    // The history and the block in one row: samples p - 3 .. p are window[p .. p + 3].
    int16_t window[31];
    const auto sound = [&](int f) {
        const int32_t raw = kNoise ? run.noise[f] : gauss_by_row(window + pos, s_gauss_rows.w[(phase >> 4) & 0xFF]);
        const int32_t out = sink.add(run.frames[f], (raw * level) >> 15);
        quiet_pitch_advance(phase, pos, pitch);
        if constexpr (kCaptured) capture_out(run.frames[f], i, out);
    };
    const auto sync = [&] {
        v.sample_pos = pos, v.pitch_counter = phase;
        v.env_counter += (k - from) * inc;
        from = k;
    };
    for (;;) {
        if (pos > 27) {
            // The block is used up: the next one comes at this frame's start,
            // as in a full frame.
            sync();
            g_spu_event_run_frame = k;
            spu_voice_fetch_block(v, i, spucnt);
            pos = v.sample_pos;
            if (v.env_phase != env_phase || v.env_level != level) return k;
        }
        std::memcpy(window, v.history, sizeof v.history);
        std::memcpy(window + 3, v.samples, sizeof v.samples);
        for (; k < end && pos <= 27; k++) sound(k);
        if (k == frames) break;
        if (pos > 27) continue;
        // Frame k reaches an envelope step: its sound at the level before it,
        // then the full rule, then the plan for the new level, as the next
        // frame's rule would make it.
        sound(k);
        sync();
        spu_voice_envelope_advance(v, env);
        from = ++k;
        if (!v.active) return k;
        if (env.phase != v.env_phase || env.level != v.env_level) {
            env.phase = v.env_phase;
            env.level = v.env_level;
            env.step = spu_voice_envelope_plan(v.env_phase, v.env_level, env.lo, env.hi);
        }
        if (k == frames || !quiet_frames_may_start(v, env)) return k;
        inc = env.step.inc, level = v.env_level, env_phase = v.env_phase;
        end = k + frames_before_step(v.env_counter, inc, frames - k);
    }
    sync();
    return k;
}

// quiet_frames for the voice's noise and capture switches.
[[gnu::always_inline]] inline int quiet_frames_of(bool noise, SpuVoice &v, SpuEnvPlan &env, int i, SpuRunSums &run,
                                                  int k, int frames, uint32_t pitch, int32_t vol_l, int32_t vol_r,
                                                  bool reverb, uint16_t spucnt) {
    if (captured(i))
        return noise ? quiet_frames<true, true>(v, env, i, run, k, frames, pitch, vol_l, vol_r, reverb, spucnt)
                     : quiet_frames<false, true>(v, env, i, run, k, frames, pitch, vol_l, vol_r, reverb, spucnt);
    return noise ? quiet_frames<true, false>(v, env, i, run, k, frames, pitch, vol_l, vol_r, reverb, spucnt)
                 : quiet_frames<false, false>(v, env, i, run, k, frames, pitch, vol_l, vol_r, reverb, spucnt);
}

// One voice over the run's frames from f0 (the render call's frame of the
// run's first): its volume sweeps step each frame while any voice played at
// the call's start, its sound while it plays.
template <bool kCopies>
void voice_run(int i, SpuVoiceSet &set, SpuRunSums &run, int f0, int frames, uint16_t spucnt, uint32_t non,
               uint32_t eon, int tap_frames) {
    const uint32_t pitch = spu_voice_pitch(i);
    const uint16_t vol_l_reg = g_spu.regs[spu_voice_reg(i, 0)], vol_r_reg = g_spu.regs[spu_voice_reg(i, 2)];
    const uint16_t adsr_lo = g_spu.regs[spu_voice_reg(i, 8)], adsr_hi = g_spu.regs[spu_voice_reg(i, 10)];
    // A run of several frames works on copies, put back at its end: the compiler keeps them in registers, which it
    // cannot do for g_spu across the stores into the frames' sums. A single frame is cheaper without the copying.
    SpuVoice voice_copy;
    SweepEnv sweep_copy[2];
    SpuEnvPlan env_copy;
    if constexpr (kCopies) {
        voice_copy = g_spu.voices[i];
        sweep_copy[0] = g_spu.sweep_voice_env[i][0], sweep_copy[1] = g_spu.sweep_voice_env[i][1];
        env_copy = s_env_plans[i];
    }
    SpuVoice &v = kCopies ? voice_copy : g_spu.voices[i];
    SweepEnv *sweep = kCopies ? sweep_copy : g_spu.sweep_voice_env[i];
    SpuEnvPlan &env = kCopies ? env_copy : s_env_plans[i];
    if (env.lo != adsr_lo || env.hi != adsr_hi) env = SpuEnvPlan{SPU_ENV_PLAN_NONE, 0, adsr_lo, adsr_hi, {}};
    const bool sweep_l = (set.sweeping >> (2 * i)) & 1, sweep_r = (set.sweeping >> (2 * i + 1)) & 1;
    const bool noise = (non >> i) & 1, reverb = (eon >> i) & 1;
    const bool tap = s_shadow_tap_on;
    // Volumes that do not sweep stand at their registers' levels.
    const bool quiet = kCopies && !sweep_l && !sweep_r && !tap;
    const int32_t still_l = spu_volume_level(vol_l_reg, sweep[0]), still_r = spu_volume_level(vol_r_reg, sweep[1]);
    for (int k = 0; k < frames; k++) {
        if (quiet && v.active && quiet_frames_may_start(v, env)) {
            k = quiet_frames_of(noise, v, env, i, run, k, frames, pitch, still_l, still_r, reverb, spucnt);
            if (k == frames) break;
        }
        if (sweep_l) sweep_env_step(&sweep[0], vol_l_reg);
        if (sweep_r) sweep_env_step(&sweep[1], vol_r_reg);
        if (!v.active) {
            set.active &= ~(1u << i);
            if (!sweep_l && !sweep_r) break;
            continue;
        }
        if (v.sample_pos > 27) {
            g_spu_event_run_frame = k;
            spu_voice_fetch_block(v, i, spucnt);
        }
        const int32_t out = spu_voice_scaled(noise ? run.noise[k] : interpolate_by_row(v), v);
        const int16_t vol_l = spu_volume_level(vol_l_reg, sweep[0]);
        const int16_t vol_r = spu_volume_level(vol_r_reg, sweep[1]);
        if (tap && f0 + k < tap_frames) record_shadow_voice(s_shadow_tap[f0 + k].voices[i], v, vol_l, vol_r);
        spu_voice_envelope_advance(v, env);
        spu_voice_pitch_advance(v, pitch);
        if (captured(i)) capture_out(run.frames[k], i, out);
        add_voice_out(run.frames[k], out, vol_l, vol_r, reverb);
    }
    if constexpr (kCopies) {
        g_spu.voices[i] = v;
        g_spu.sweep_voice_env[i][0] = sweep[0], g_spu.sweep_voice_env[i][1] = sweep[1];
        s_env_plans[i] = env;
    }
}

}  // namespace

// Voices done one at a time over a run read sound RAM before the frames
// before theirs write capture and reverb, and raise their IRQ before those
// frames' accesses would: a run is taken only when no IRQ can be raised and
// every playing voice stays, for the run's blocks, away from the capture
// buffers and from the reverb area while reverb writes.
bool spu_voices_stay_apart(const SpuVoiceSet &set, uint16_t spucnt) {
    if ((spucnt & 0x40) && !g_spu.irq_flag) return false;
    // A voice fetches at most one block a frame.
    constexpr uint32_t kReach = (SPU_RUN_FRAMES + 1) * 16;
    const uint32_t end = (spucnt & 0x80) ? (uint32_t)g_spu.regs[SPU_R_MBASE] * 8 : SPU_RAM_BYTES;
    for (uint32_t m = set.active; m; m &= m - 1) {
        const SpuVoice &v = g_spu.voices[__builtin_ctz(m)];
        const uint32_t from[2] = {(uint32_t)v.cur_addr & 0x7FFFF, (uint32_t)v.repeat_addr & 0x7FFFF};
        for (uint32_t a : from)
            if (a < 0x1000 || a + kReach > end) return false;
    }
    return true;
}

void spu_voices_run(SpuVoiceSet &set, SpuRunSums &run, int f0, int frames, uint16_t spucnt, uint32_t non, uint32_t eon,
                    int tap_frames) {
    for (uint32_t m = set.active | set.sweeping_voices; m; m &= m - 1) {
        const int i = __builtin_ctz(m);
        if (frames > 1)
            voice_run<true>(i, set, run, f0, frames, spucnt, non, eon, tap_frames);
        else
            voice_run<false>(i, set, run, f0, frames, spucnt, non, eon, tap_frames);
    }
}
