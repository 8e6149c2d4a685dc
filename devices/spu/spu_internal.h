#pragma once
// State shared by the SPU's source files (voices, mixer, reverb, registers,
// snapshot). Nothing outside devices/spu_*.cpp includes this.
#include <bit>
#include <cstdint>
#include <cstring>

#include "devices/spu/spu.h"

struct SpuVoice {
    int32_t active;
    int32_t cur_addr;
    int32_t repeat_addr;
    int16_t samples[28];
    int16_t history[3];
    int32_t sample_pos;
    uint32_t pitch_counter;
    int16_t adpcm_prev1, adpcm_prev2;
    uint8_t block_flags;
    int16_t env_level;
    int32_t env_counter;
    uint8_t env_phase;
};

enum : uint8_t { SPU_ATTACK = 0, SPU_DECAY = 1, SPU_SUSTAIN = 2, SPU_RELEASE = 3 };

struct SweepEnv {
    int16_t level;
    int32_t counter;
};

// Everything the register snapshot covers, in one record so that a load can be
// validated on a scratch copy and committed whole.
struct SpuCore {
    uint16_t regs[256];
    SpuVoice voices[SPU_VOICES];
    SweepEnv sweep_voice_env[SPU_VOICES][2];
    SweepEnv sweep_main_env[2];
    uint32_t transfer_addr;
    uint32_t key_on_count;
    uint32_t endx_latch, kon_latch, koff_latch;
    uint8_t irq_flag;
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r;
    int32_t rev_out_l, rev_out_r;
    uint32_t capture_pos;
};

struct SpuStats {
    uint64_t render_frames;
    uint64_t nonzero_frames;
    int32_t peak;
    int32_t last_peak;
};

struct SpuCdRing {
    int16_t frames[SPU_CD_RING_FRAMES * 2];
    uint32_t write_pos, read_pos, frame_count;
    uint64_t push_frames, overflow_frames, underflow_frames;
};

extern SpuCore g_spu;
extern uint8_t spu_ram[SPU_RAM_BYTES];
extern SpuStats g_spu_stats;
extern SpuCdRing g_spu_cd;
extern const int16_t spu_gauss_table[512];

// Register indices (offset from 0x1F801C00, in halfwords).
constexpr int spu_reg(uint32_t address) { return (int)((address - 0x1F801C00u) >> 1) & 0xFF; }
constexpr int SPU_R_MAIN_VOL_L = spu_reg(0x1F801D80);
constexpr int SPU_R_MAIN_VOL_R = spu_reg(0x1F801D82);
constexpr int SPU_R_PMON = spu_reg(0x1F801D90);
constexpr int SPU_R_NON = spu_reg(0x1F801D94);
constexpr int SPU_R_EON = spu_reg(0x1F801D98);
constexpr int SPU_R_MBASE = spu_reg(0x1F801DA2);
constexpr int SPU_R_IRQ_ADDR = spu_reg(0x1F801DA4);
constexpr int SPU_R_SPUCNT = spu_reg(0x1F801DAA);
constexpr int SPU_R_CD_VOL_L = spu_reg(0x1F801DB0);
constexpr int SPU_R_CD_VOL_R = spu_reg(0x1F801DB2);

inline int spu_voice_reg(int voice, int offset) { return voice * 8 + offset / 2; }
// A halfword of sound RAM at an even address, little-endian as the console
// stores it (one load or store on a little-endian host).
inline int16_t spu_ram_get16(uint32_t address) {
    uint16_t v;
    std::memcpy(&v, spu_ram + address, 2);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
    return (int16_t)v;
}
inline void spu_ram_put16(uint32_t address, uint16_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
    std::memcpy(spu_ram + address, &v, 2);
}
inline uint32_t spu_reg32(int index) { return g_spu.regs[index] | ((uint32_t)g_spu.regs[index + 1] << 16); }
inline int32_t spu_clamp16(int32_t v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); }

// Raises IRQ 9 once when [address, address + length) touches the IRQ address
// (inline up to the first test: most accesses meet IRQs off or already raised).
void spu_irq_check_armed(uint32_t address, uint32_t length);
inline void spu_irq_check(uint32_t address, uint32_t length) {
    if ((g_spu.regs[SPU_R_SPUCNT] & 0x40) && !g_spu.irq_flag) spu_irq_check_armed(address, length);
}
void spu_event_record(uint8_t kind, int voice, uint32_t address);
// Voice work done one voice at a time over a run of up to SPU_RUN_FRAMES
// frames: while the run is open, events are kept with the run frame the
// voice work is at (g_spu_event_run_frame), and closing it records them by
// frame and, within a frame, in the voices' order, as frame by frame work
// would have.
constexpr int SPU_RUN_FRAMES = 128;
extern int g_spu_event_run_frame;
void spu_event_run_open();
void spu_event_run_close();
void spu_fifo_write(uint16_t value);

// Voice engine.
void key_on(uint32_t mask);
void key_off(uint32_t mask);
// Voice i's next block into v (g_spu.voices[i] or a copy of it being worked on).
void spu_voice_fetch_block(SpuVoice &v, int i, uint16_t spucnt);
int32_t spu_voice_sample(int v, uint32_t non);
void spu_voice_envelope_step(int v);
void spu_voice_pitch_step(int v);
// The shared envelope rule: at each frame the counter moves by inc, and when
// it reaches 0x8000 it restarts and the level moves by step.
struct SpuEnvStep {
    int32_t step, inc;
};
SpuEnvStep spu_envelope_plan(int rate, bool decrease, bool exponential, int32_t level, int max_rate);
// One frame of a planned step: the new level, or -1 while the counter has
// not yet reached a step.
inline int32_t spu_envelope_apply(SpuEnvStep s, int32_t level, int32_t *counter) {
    const int32_t c = *counter + s.inc;
    if (!(c & 0x8000)) {
        *counter = c;
        return -1;
    }
    *counter = 0;
    const int32_t next = level + s.step;
    return next < 0 ? 0 : (next > 0x7FFF ? 0x7FFF : next);
}
// Plan and one frame together.
int32_t spu_envelope_rule(int rate, bool decrease, bool exponential, int32_t level, int32_t *counter, int max_rate);
void sweep_env_step(SweepEnv *env, uint16_t reg);
// Level a volume register gives this frame: the sweep level or register × 2.
inline int16_t spu_volume_level(uint16_t reg, const SweepEnv &env) {
    return (reg & 0x8000) ? env.level : (int16_t)(uint16_t)(reg * 2);
}

// Reverb and CD ring.
// Work-area access: register `reg` (an address register index) plus a byte offset.
int16_t rev_read(int reg, int32_t offset);
void rev_write(int reg, int32_t value);
// Brings the reverb's address plan up to the registers: spu_reverb_frame
// steps by it, so a render call prepares it once (no register changes during one).
void spu_reverb_prepare();
// One step of the reverb (prepared first).
void reverb_step(int32_t in_l, int32_t in_r, bool enable);
void spu_reverb_frame(int32_t in_l, int32_t in_r, bool enable, int32_t *out_l, int32_t *out_r);
bool spu_cd_audio_pull(int16_t *l, int16_t *r);
