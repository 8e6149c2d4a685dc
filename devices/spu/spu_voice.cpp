// SPU voice engine: key on/off, ADPCM block decoding, interpolation, the
// envelope rule shared by ADSR and volume sweeps, and the pitch counter.
#include "devices/spu/spu_voice_step.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// ADPCM predictor coefficients for filters 0..4 (in 1/64).
constexpr int32_t f0[5] = {0, 60, 115, 98, 122};
constexpr int32_t f1[5] = {0, 0, -52, -55, -60};

// The block's 14 data bytes as 28 nibbles, each sign-extended into the top
// of a halfword and shifted down by the shift (arithmetically), the low
// nibble of each byte first. Room for 32.
void block_nibbles(const uint8_t *data, int shift, int16_t out[32]) {
#if defined(__SSE2__)
    uint8_t bytes[16] = {};
    std::memcpy(bytes, data, 14);
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    // Each byte b twice in a halfword (b | b << 8), then each such halfword
    // twice: shifted up by 12 it is the low nibble on top, masked as it
    // stands the high one.
    const __m128i doubled[2] = {_mm_unpacklo_epi8(x, x), _mm_unpackhi_epi8(x, x)};
    const __m128i low = _mm_setr_epi16(-1, 0, -1, 0, -1, 0, -1, 0),
                  high = _mm_setr_epi16(0, -0x1000, 0, -0x1000, 0, -0x1000, 0, -0x1000);
    const __m128i by = _mm_cvtsi32_si128(shift);
    for (int h = 0; h < 4; h++) {
        const __m128i d = doubled[h >> 1];
        const __m128i twice = (h & 1) ? _mm_unpackhi_epi16(d, d) : _mm_unpacklo_epi16(d, d);
        const __m128i top = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(twice, 12), low), _mm_and_si128(twice, high));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * h), _mm_sra_epi16(top, by));
    }
#else
    for (int b = 0; b < 14; b++) {
        out[2 * b] = (int16_t)((int32_t)((uint32_t)data[b] << 28) >> (16 + shift));
        out[2 * b + 1] = (int16_t)((int32_t)((uint32_t)(data[b] >> 4) << 28) >> (16 + shift));
    }
    out[28] = out[29] = out[30] = out[31] = 0;
#endif
}

// spu_clamp16 for a value that is seldom outside: one test on the way.
[[gnu::always_inline]] inline int32_t clamp16_seldom(int32_t v) {
    if (__builtin_expect((uint32_t)(v + 0x8000) > 0xFFFF, 0)) return v < 0 ? -0x8000 : 0x7FFF;
    return v;
}

// The samples from the nibbles with the prediction from the two samples
// before each (the filter's coefficients as constants), two a turn: the
// newer of the two samples before sits in p1 at a turn's start, in p2 after
// its first sample.
template <int32_t kC0, int32_t kC1>
void predict(const int16_t *nibbles, int16_t *samples, int32_t &prev1, int32_t &prev2) {
    int32_t p1 = prev1, p2 = prev2;
    for (int j = 0; j < 28; j += 2) {
        p2 = clamp16_seldom(nibbles[j] + ((p1 * kC0 + p2 * kC1 + 32) >> 6));
        p1 = clamp16_seldom(nibbles[j + 1] + ((p2 * kC0 + p1 * kC1 + 32) >> 6));
        samples[j] = (int16_t)p2;
        samples[j + 1] = (int16_t)p1;
    }
    prev1 = p1, prev2 = p2;
}

// The block's 28 samples from its header and 14 data bytes (addr + 16 is
// inside sound RAM). Worked on locals: the stores into the voice could
// otherwise alias the bytes read. Without a prediction (filter 0, or a
// header past the filters) the nibbles are the samples: in the 16 bits
// already, so the clamp changes nothing.
void decode_block(SpuVoice &v, uint32_t addr) {
    const uint8_t header = spu_ram[addr];
    int shift = header & 0x0F;
    if (shift > 12) shift = 12;
    const int filter = header > 0x4F ? 0 : header >> 4;
    alignas(16) int16_t nibbles[32];
    block_nibbles(spu_ram + addr + 2, shift, nibbles);
    int32_t prev1 = v.adpcm_prev1, prev2 = v.adpcm_prev2;
    int16_t samples[28];
    switch (filter) {
        case 0:
            std::memcpy(samples, nibbles, sizeof samples);
            prev1 = samples[27], prev2 = samples[26];
            break;
        case 1: predict<f0[1], f1[1]>(nibbles, samples, prev1, prev2); break;
        case 2: predict<f0[2], f1[2]>(nibbles, samples, prev1, prev2); break;
        case 3: predict<f0[3], f1[3]>(nibbles, samples, prev1, prev2); break;
        default: predict<f0[4], f1[4]>(nibbles, samples, prev1, prev2); break;
    }
    std::memcpy(v.samples, samples, sizeof samples);
    v.adpcm_prev1 = (int16_t)prev1;
    v.adpcm_prev2 = (int16_t)prev2;
}

}  // namespace

void key_on(uint32_t mask) {
    for (int i = 0; i < SPU_VOICES; i++) {
        if (!(mask & (1u << i))) continue;
        SpuVoice &v = g_spu.voices[i];
        v = SpuVoice{};
        v.active = 1;
        v.sample_pos = 28;
        v.env_phase = SPU_ATTACK;
        v.cur_addr = (int32_t)(((uint32_t)g_spu.regs[spu_voice_reg(i, 6)] * 8) & 0x7FFF0);
        v.repeat_addr = (int32_t)(((uint32_t)g_spu.regs[spu_voice_reg(i, 14)] * 8) & 0x7FFF0);
        g_spu.endx_latch &= ~(1u << i);
        g_spu.key_on_count++;
        spu_event_record(1, i, (uint32_t)v.cur_addr);
    }
}

void key_off(uint32_t mask) {
    for (int i = 0; i < SPU_VOICES; i++) {
        SpuVoice &v = g_spu.voices[i];
        if (!(mask & (1u << i)) || !v.active) continue;
        v.env_phase = SPU_RELEASE;
        v.env_counter = 0;
        spu_event_record(2, i, (uint32_t)v.cur_addr);
    }
}

void spu_voice_fetch_block(SpuVoice &v, int i, uint16_t spucnt) {
    if (v.block_flags & 1) {
        v.cur_addr = v.repeat_addr & 0x7FFFF;
        if (v.block_flags & 2) {
            spu_event_record(4, i, (uint32_t)v.cur_addr);
        } else {
            spu_event_record(3, i, (uint32_t)v.cur_addr);
            v.env_phase = SPU_RELEASE;
            v.env_level = 0;
            v.env_counter = 0;
        }
    }
    uint32_t addr = (uint32_t)v.cur_addr & 0x7FFFF;
    if (addr + 16 > SPU_RAM_BYTES) addr = 0;
    if (spucnt & 0x40) spu_irq_check(addr, 16);
    uint8_t flags = spu_ram[addr + 1];
    v.history[0] = v.samples[25];
    v.history[1] = v.samples[26];
    v.history[2] = v.samples[27];
    decode_block(v, addr);
    if (flags & 4) {
        v.repeat_addr = (int32_t)addr;
        g_spu.regs[spu_voice_reg(i, 14)] = (uint16_t)(addr >> 3);
    }
    v.block_flags = flags;
    v.sample_pos = 0;
    v.cur_addr = (int32_t)((addr + 16) & 0x7FFFF);
    if (flags & 1) g_spu.endx_latch |= 1u << i;
}

int32_t spu_voice_sample(int i, uint32_t non) {
    const SpuVoice &v = g_spu.voices[i];
    return spu_voice_scaled((non & (1u << i)) ? (int16_t)g_spu.noise_lfsr : spu_voice_interpolate(v), v);
}

SpuEnvStep spu_envelope_plan(int rate, bool decrease, bool exponential, int32_t level, int max_rate) {
    int32_t step = decrease ? (rate & 3) - 8 : 7 - (rate & 3);
    int32_t inc;
    if (rate < 44) {
        step *= 1 << (11 - (rate >> 2));
        inc = 0x8000;
    } else if (rate < 48) {
        inc = 0x8000;
    } else {
        inc = 0x8000 >> ((rate >> 2) - 11);
    }
    if (exponential && !decrease && level > 0x5FFF) {
        if (rate < 40) {
            step >>= 2;
        } else if (rate < 44) {
            step >>= 1;
            inc = 0x4000;
        } else if (rate < 48) {
            inc = 0x2000;
        } else {
            inc >>= 2;
        }
    }
    if (exponential && decrease) step = (step * level) >> 15;
    if (rate >= 48 && inc == 0 && rate != max_rate) inc = 1;
    return {step, inc};
}

int32_t spu_envelope_rule(int rate, bool decrease, bool exponential, int32_t level, int32_t *counter, int max_rate) {
    return spu_envelope_apply(spu_envelope_plan(rate, decrease, exponential, level, max_rate), level, counter);
}

SpuEnvStep spu_voice_envelope_plan(uint8_t phase, int32_t level, uint16_t lo, uint16_t hi) {
    switch (phase) {
        case SPU_ATTACK: return spu_envelope_plan((lo >> 8) & 0x7F, false, lo & 0x8000, level, 127);
        case SPU_DECAY: return spu_envelope_plan(((lo >> 4) & 0xF) * 4, true, true, level, 127);
        case SPU_SUSTAIN: return spu_envelope_plan((hi >> 6) & 0x7F, hi & 0x4000, hi & 0x8000, level, 127);
        default: return spu_envelope_plan((hi & 0x1F) * 4, true, hi & 0x20, level, 124);
    }
}

void spu_voice_envelope_step(int i) {
    SpuEnvPlan plan{SPU_ENV_PLAN_NONE, 0, g_spu.regs[spu_voice_reg(i, 8)], g_spu.regs[spu_voice_reg(i, 10)], {}};
    spu_voice_envelope_advance(g_spu.voices[i], plan);
}

void spu_voice_pitch_step(int i) { spu_voice_pitch_advance(g_spu.voices[i], spu_voice_pitch(i)); }

void sweep_env_step(SweepEnv *env, uint16_t reg) {
    bool phase = reg & 0x1000;
    int32_t level = phase ? -(int32_t)env->level : env->level;
    if (level < 0) level = 0;
    if (level > 0x7FFF) level = 0x7FFF;
    int32_t next = spu_envelope_rule(reg & 0x7F, reg & 0x2000, reg & 0x4000, level, &env->counter, 127);
    if (next >= 0) env->level = (int16_t)(phase ? -next : next);
}
