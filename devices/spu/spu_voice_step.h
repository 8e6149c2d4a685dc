#pragma once
// A playing voice's work per output frame (interpolation, envelope, pitch),
// inline for the mixer's loop; spu_voice.cpp gives the same steps one call
// at a time.
#include "devices/spu/spu_internal.h"

// Gaussian interpolation of four consecutive samples s[0..3] (the newest
// last) at phase ph (0..255).
inline int32_t spu_gauss(const int16_t *s, int ph) {
    const int32_t sum = spu_gauss_table[255 - ph] * s[0] + spu_gauss_table[511 - ph] * s[1] +
                        spu_gauss_table[256 + ph] * s[2] + spu_gauss_table[ph] * s[3];
    return sum >> 15;
}

inline int spu_voice_phase(const SpuVoice &v) { return (int)((v.pitch_counter >> 4) & 0xFF); }

// Gaussian interpolation of samples p-3 .. p (p = sample_pos, at most 27)
// at the pitch counter's phase; samples before the block come from history.
inline int32_t spu_voice_interpolate(const SpuVoice &v) {
    const int p = v.sample_pos > 27 ? 27 : v.sample_pos;
    if (p >= 3) return spu_gauss(v.samples + p - 3, spu_voice_phase(v));
    int16_t s[4];
    for (int k = 0; k < 4; k++) s[k] = p - 3 + k < 0 ? v.history[p + k] : v.samples[p - 3 + k];
    return spu_gauss(s, spu_voice_phase(v));
}

// A sample at an envelope level.
inline int32_t spu_scaled(int32_t raw, int32_t level) { return spu_clamp16((raw * level) >> 15); }
inline int32_t spu_voice_scaled(int32_t raw, const SpuVoice &v) { return spu_scaled(raw, v.env_level); }

// The step planned for the phase and level a voice had when it was made, from
// the ADSR registers lo and hi (its keeper makes it again when they differ): a
// voice holds both for many frames at slow rates, and the plan costs more than
// the counter's add.
constexpr uint8_t SPU_ENV_PLAN_NONE = 0xFF;
struct SpuEnvPlan {
    uint8_t phase = SPU_ENV_PLAN_NONE;
    int16_t level = 0;
    uint16_t lo = 0, hi = 0;
    SpuEnvStep step{};
};

SpuEnvStep spu_voice_envelope_plan(uint8_t phase, int32_t level, uint16_t lo, uint16_t hi);

inline void spu_voice_envelope_advance(SpuVoice &v, SpuEnvPlan &plan) {
    const uint16_t lo = plan.lo, hi = plan.hi;
    if (v.env_phase == SPU_ATTACK && v.env_level == 0x7FFF) v.env_phase = SPU_DECAY;
    const int32_t level = v.env_level;
    if (plan.phase != v.env_phase || plan.level != level) {
        plan.phase = v.env_phase;
        plan.level = (int16_t)level;
        plan.step = spu_voice_envelope_plan(v.env_phase, level, lo, hi);
    }
    const int32_t next = spu_envelope_apply(plan.step, level, &v.env_counter);
    if (next >= 0) v.env_level = (int16_t)next;
    if (v.env_phase == SPU_DECAY) {
        if (v.env_level != level && v.env_level < (int32_t)((lo & 0xF) + 1) * 0x800) v.env_phase = SPU_SUSTAIN;
    } else if (v.env_phase == SPU_RELEASE && v.env_level == 0) {
        v.active = 0;
    }
}

// The pitch counter moves by pitch (clamped to 0x4000); each whole sample it
// passes moves the position, up to the first past the block's end (the rest
// stays in the counter for the next block).
inline void spu_pitch_advance(uint32_t &counter, int32_t &sample_pos, uint32_t pitch) {
    counter += pitch;
    const uint32_t whole = counter >> 12;
    if (!whole) return;
    const uint32_t room = sample_pos > 27 ? 1u : (uint32_t)(28 - sample_pos);
    const uint32_t moved = whole < room ? whole : room;
    counter -= moved << 12;
    sample_pos += (int32_t)moved;
}
inline void spu_voice_pitch_advance(SpuVoice &v, uint32_t pitch) {
    spu_pitch_advance(v.pitch_counter, v.sample_pos, pitch);
}

inline uint32_t spu_voice_pitch(int i) {
    const uint32_t pitch = g_spu.regs[spu_voice_reg(i, 4)];
    return pitch > 0x4000 ? 0x4000 : pitch;  // the console clamps instead of wrapping
}
