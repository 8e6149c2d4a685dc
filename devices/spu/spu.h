#pragma once
// Sound processing unit: 512 KiB sound RAM, 24 ADPCM voices with envelopes,
// noise, reverb, CD audio input and capture, mixed into 44,100 Hz stereo.
// Emulation thread only.
#include <cstddef>
#include <cstdint>

constexpr uint32_t SPU_RAM_BYTES = 0x80000;
constexpr int SPU_VOICES = 24;
constexpr uint32_t SPU_SNAPSHOT_BYTES = 3120;
constexpr int SPU_CD_RING_FRAMES = 352800;  // 8 s at 44,100 Hz
constexpr int SPU_MAX_RENDER_FRAMES = 2048;

// Clears RAM, registers, voices, reverb, CD ring, statistics and the event ring.
void spu_init();

// Register window 0x1F801C00-0x1F801FFF, 16-bit accesses.
uint16_t spu_read(uint32_t address);
// Only the low 16 bits of value count.
void spu_write(uint32_t address, uint32_t value);
uint16_t spu_ctrl_read();

// DMA channel 4: one 32-bit word at the transfer address, which then advances.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
int spu_dma_ready();

// Mixes n stereo frames (left, right) into out; null or n <= 0 does nothing.
void spu_render(int16_t *out, int n);

// CD audio from the drive: interleaved stereo frames at 44,100 Hz.
void spu_cd_audio_push(const int16_t *frames, int count);
void spu_cd_audio_reset();
// The CD audio queued for the mixer: a 32-bit frame count, then the frames
// oldest first (left, right; 16-bit little-endian each). The reader takes
// only a length that matches its count (at most SPU_CD_RING_FRAMES) and
// changes nothing otherwise.
uint32_t spu_cd_snapshot_bytes();
uint32_t spu_cd_snapshot_write(uint8_t *buffer);
int spu_cd_snapshot_read(const uint8_t *buffer, size_t length);

uint8_t *spu_get_ram();
uint8_t *spu_get_ram_ptr();
uint32_t spu_get_ram_bytes();
// Copies up to len bytes from address on; returns the bytes copied.
uint32_t spu_ram_peek(uint32_t address, void *dst, uint32_t len);

// Register and voice state (not RAM, CD ring, statistics or events).
uint32_t spu_snapshot_bytes();
uint32_t spu_snapshot_write(uint8_t *buffer);
// 0 (nothing changed) when length is not 3120 or buffer is null.
int spu_snapshot_read(const uint8_t *buffer, size_t length);

struct SpuSnapshotDigests {
    uint32_t regs;    // bytes 0-511
    uint32_t voices;  // bytes 512-3055
    uint32_t global;  // bytes 3056-3119
};
void spu_snapshot_part_digests(SpuSnapshotDigests *out);

// Debug records (debug server only).
struct SpuDebugInfo {
    uint16_t spucnt;
    uint32_t active_mask;
    int32_t main_vol_l, main_vol_r;
    int16_t cd_vol_l, cd_vol_r;
    uint32_t key_on_count;
    uint64_t render_frames;
    uint64_t nonzero_frames;
    int32_t last_peak;
    int32_t peak;
    uint32_t cd_frame_count;
    uint64_t cd_push_frames;
    uint64_t cd_overflow_frames;
    uint64_t cd_underflow_frames;
};

struct SpuVoiceState {
    int32_t active;
    uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, repeat;
    int32_t cur_addr;
    int32_t repeat_addr;
    uint8_t block_flags;
    int32_t sample_pos;
    uint32_t pitch_counter;
    int16_t env_level;
    uint8_t env_phase;
    int16_t cur_vol_l, cur_vol_r;
};

struct SpuGlobalState {
    uint16_t spucnt;
    uint16_t main_vol_l, main_vol_r;
    uint32_t kon, koff;
    uint32_t pmon, non, eon;
    uint32_t endx;
    uint32_t active_mask;
    uint8_t irq_flag;
    uint8_t reverb_write;
    uint32_t irq_addr;
    uint32_t reverb_base;
    uint32_t rev_cur;
    uint32_t capture_pos;
    uint16_t noise_lfsr;
    uint32_t sweep_l_mask, sweep_r_mask;
    uint32_t main_sweep_bits;
};

struct SpuEvent {
    uint64_t sequence;
    uint32_t host_frame;
    uint8_t kind;   // 1 key on, 2 key off, 3 loop end, 4 loop end + repeat, 5 IRQ
    uint8_t voice;  // 0xFF for kind 5
    uint16_t pitch;
    uint32_t address;
    uint16_t adsr_lo, adsr_hi;
    uint16_t vol_l, vol_r;
};

void spu_debug_info(SpuDebugInfo *out);
void spu_get_voice_state(int voice, SpuVoiceState *out);
void spu_get_global_state(SpuGlobalState *out);
uint64_t spu_event_total();
// Copies the newest min(max, total, ring size) events, oldest first.
int spu_event_get(SpuEvent *out, int max);
void spu_event_reset();
