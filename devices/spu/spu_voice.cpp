// SPU voice engine: key on/off, ADPCM block decoding, interpolation, the
// envelope rule shared by ADSR and volume sweeps, and the pitch counter.
#include "devices/spu/spu_voice_step.h"

#include <cstring>

namespace {

// ADPCM predictor coefficients for filters 0..4 (in 1/64).
constexpr int32_t f0[5] = {0, 60, 115, 98, 122};
constexpr int32_t f1[5] = {0, 0, -52, -55, -60};

// The block's 28 samples from its header and 14 data bytes (addr + 16 is
// inside sound RAM). Worked on locals: the stores into the voice could
// otherwise alias the bytes read.
void decode_block(SpuVoice &v, uint32_t addr) {
    uint8_t header = spu_ram[addr];
    int shift = header & 0x0F;
    if (shift > 12) shift = 12;
    int filter = header >> 4;
    int32_t c0 = header > 0x4F ? 0 : f0[filter];
    int32_t c1 = header > 0x4F ? 0 : f1[filter];
    uint8_t data[14];
    std::memcpy(data, spu_ram + addr + 2, sizeof data);
    int32_t prev1 = v.adpcm_prev1, prev2 = v.adpcm_prev2;
    // A nibble sign-extended and shifted up by 12, then down by the shift,
    // plus the prediction from the two samples before.
    const auto sample = [&](uint32_t nibble) {
        int32_t value = (int32_t)(nibble << 28) >> (16 + shift);
        value = spu_clamp16(value + ((prev1 * c0 + prev2 * c1 + 32) >> 6));
        prev2 = prev1;
        prev1 = value;
        return (int16_t)value;
    };
    int16_t samples[28];
    for (int b = 0; b < 14; b++) {
        samples[2 * b] = sample(data[b] & 0x0Fu);
        samples[2 * b + 1] = sample(data[b] >> 4);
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

void spu_voice_fetch_block(int i, uint16_t spucnt) {
    SpuVoice &v = g_spu.voices[i];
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
