// SPU register-state snapshot: one field list drives writing and reading, so
// the two cannot drift apart. Little-endian, no padding, 3,120 bytes.
#include <cstring>

#include "devices/spu/spu_internal.h"
#include "disc/hash/crc32.h"
#include "runtime/machine/snapshot_codec.h"

namespace {

// Saves, restores and digests the SPU's state without its sound RAM. The templates walk the fields
// in one fixed order, and the Io passed in, SnapWriter or SnapReader, decides the direction. A
// read goes through a scratch core and is clamped before it replaces g_spu; the digests are taken
// over a freshly written record.
template <class Io>
void sweep_fields(Io &io, SweepEnv &e) {
    io.field("level", e.level);
    io.field("counter", e.counter);
}

// The sweeps come as a separate argument because they live in the core, not in SpuVoice; [0] is
// left, [1] right.
template <class Io>
void voice_fields(Io &io, SpuVoice &v, SweepEnv sweep[2]) {
    io.field("active", v.active);
    io.field("cur_addr", v.cur_addr);
    io.field("repeat_addr", v.repeat_addr);
    for (int16_t &s : v.samples) io.field("s", s);
    for (int16_t &s : v.history) io.field("s", s);
    io.field("sample_pos", v.sample_pos);
    io.field("pitch_counter", v.pitch_counter);
    io.field("adpcm_prev1", v.adpcm_prev1);
    io.field("adpcm_prev2", v.adpcm_prev2);
    io.field("block_flags", v.block_flags);
    io.field("env_level", v.env_level);
    io.field("env_counter", v.env_counter);
    io.field("env_phase", v.env_phase);
    sweep_fields(io, sweep[0]);
    sweep_fields(io, sweep[1]);
}

// The order is the record's layout: registers from byte 0, voices from 512, the rest from 3056. A
// changed field here also moves the offsets in spu_snapshot_part_digests.
template <class Io>
void core_fields(Io &io, SpuCore &c) {
    for (uint16_t &r : c.regs) io.field("r", r);
    for (int i = 0; i < SPU_VOICES; i++) voice_fields(io, c.voices[i], c.sweep_voice_env[i]);
    io.field("transfer_addr", c.transfer_addr);
    io.field("key_on_count", c.key_on_count);
    io.field("endx_latch", c.endx_latch);
    io.field("kon_latch", c.kon_latch);
    io.field("koff_latch", c.koff_latch);
    io.field("irq_flag", c.irq_flag);
    io.field("noise_lfsr", c.noise_lfsr);
    io.field("noise_timer", c.noise_timer);
    io.field("rev_cur", c.rev_cur);
    io.field("rev_phase", c.rev_phase);
    io.field("rev_in_hold_l", c.rev_in_hold_l);
    io.field("rev_in_hold_r", c.rev_in_hold_r);
    io.field("rev_out_l", c.rev_out_l);
    io.field("rev_out_r", c.rev_out_r);
    io.field("capture_pos", c.capture_pos);
    sweep_fields(io, c.sweep_main_env[0]);
    sweep_fields(io, c.sweep_main_env[1]);
}

// A foreign record may hold values the mixer would index with; keep them in range.
void clamp_loaded(SpuCore &c) {
    for (SpuVoice &v : c.voices) {
        if (v.sample_pos < 0) v.sample_pos = 0;
        // 28 stays legal: it marks a used-up block, so the voice fetches its next one first.
        if (v.sample_pos > 28) v.sample_pos = 28;
        if (v.env_level < 0) v.env_level = 0;
        if (v.env_phase > SPU_RELEASE) v.env_phase = SPU_RELEASE;
    }
    c.transfer_addr &= 0x7FFFF;
    // The masks keep addresses inside 512 KB; those for rev_cur and capture_pos also clear bit 0,
    // keeping them even.
    c.rev_cur &= 0x7FFFE;
    c.capture_pos &= 0x3FE;
    c.rev_phase &= 1;
}

SpuCore s_scratch;
uint8_t s_digest_buf[SPU_SNAPSHOT_BYTES];

}  // namespace

uint32_t spu_snapshot_bytes() { return SPU_SNAPSHOT_BYTES; }

uint32_t spu_snapshot_write(uint8_t *buffer) {
    if (!buffer) return 0;
    SnapWriter w{buffer};
    core_fields(w, g_spu);
    return SPU_SNAPSHOT_BYTES;
}

int spu_snapshot_read(const uint8_t *buffer, size_t length) {
    if (!buffer || length != SPU_SNAPSHOT_BYTES) return 0;
    // Members outside the field list keep their current values this way.
    s_scratch = g_spu;
    SnapReader r{buffer, buffer + length};
    core_fields(r, s_scratch);
    clamp_loaded(s_scratch);
    g_spu = s_scratch;
    return 1;
}

void spu_snapshot_part_digests(SpuSnapshotDigests *out) {
    if (!out) return;
    spu_snapshot_write(s_digest_buf);
    out->regs = ~crc32_update(0xFFFFFFFFu, s_digest_buf, 512);
    // Each part starts its CRC afresh, so a difference shows which part of the state diverged.
    out->voices = ~crc32_update(0xFFFFFFFFu, s_digest_buf + 512, 3056 - 512);
    out->global = ~crc32_update(0xFFFFFFFFu, s_digest_buf + 3056, SPU_SNAPSHOT_BYTES - 3056);
}
