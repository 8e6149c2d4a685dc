// Whole mixes against recorded digests: each scene is a script of register
// writes and render calls of mixed lengths, and its digest covers every output
// sample, sound RAM and the register state after each call, the interrupt
// line and the SPU's debug events in their order. The scenes drive the rules
// where the mixer takes short cuts: envelope phases and their changes, sweeps,
// interpolation across a block's start, noise, voices worked over runs of
// frames with their loop ends, and reverb with its area moved, shrunk,
// restored from a snapshot and watched by the IRQ address.
#include <gtest/gtest.h>

#include <vector>

#include "disc/hash/crc32.h"
#include "tests/devices/spu_test_util.h"

// Named: the test folder builds in batches, and these helpers' names are common.
namespace spu_mix_record {

using namespace spu_test;

constexpr uint32_t REV_OUT_L = 0x1F801D84;
constexpr uint32_t CD_VOL_L = 0x1F801DB0;

void w(uint32_t address, uint32_t value) { spu_write(address, (uint16_t)value); }

uint32_t s_seed;
uint32_t next_random() { return (s_seed = s_seed * 1103515245u + 12345u) >> 8; }

// 64 sound blocks per voice slot at 0x1000 + 0x400 × slot, every filter and
// shift (some headers past the filters), each slot a loop: a start mark on
// its first block, a loop end with repeat on its last, a few ends without
// repeat in slots 5, 11 and 17.
void write_sounds() {
    std::vector<uint8_t> ram;
    for (int slot = 0; slot < 24; slot++) {
        for (int b = 0; b < 64; b++) {
            uint8_t blk[16];
            uint32_t r = next_random();
            blk[0] = (uint8_t)(r % 7 == 0 ? 0x50 + (r >> 4) % 0x30 : ((r >> 3) % 5) << 4 | (r >> 6) % 13);
            blk[1] = b == 0 ? 4 : (b == 63 ? 3 : 0);
            if (slot % 6 == 5 && b == 20) blk[1] = 1;
            for (int i = 2; i < 16; i++) blk[i] = (uint8_t)next_random();
            ram.insert(ram.end(), blk, blk + 16);
        }
    }
    write_ram(0x1000, ram);
}

void voice(int v, uint16_t vol_l, uint16_t vol_r, uint16_t pitch, uint16_t adsr_lo, uint16_t adsr_hi) {
    w(voice_reg(v, 0), vol_l);
    w(voice_reg(v, 2), vol_r);
    w(voice_reg(v, 4), pitch);
    w(voice_reg(v, 6), (0x1000 + 0x400 * v) / 8);
    w(voice_reg(v, 8), adsr_lo);
    w(voice_reg(v, 10), adsr_hi);
}

void write_kon_koff(uint32_t address, uint32_t mask) {
    w(address, mask & 0xFFFF);
    w(address + 2, mask >> 16);
}

// ADSR words: attack (exp bit 15, rate bits 14-8), decay (7-4), sustain level
// (3-0); sustain (exp 15, decrease 14, rate 12-6), release (exp 5, rate 4-0).
constexpr uint16_t kAdsr[24][2] = {
    {0x00FF, 0x1FC0}, {0x0A38, 0x4505}, {0x2855, 0x8C0A}, {0xAD71, 0xC3A1}, {0x3000, 0x0000}, {0xB2F4, 0x5FFF},
    {0x7F00, 0x1FC0}, {0x0F0F, 0xE6C8}, {0x9CA2, 0x0A53}, {0x30F0, 0x4A00}, {0x2E1A, 0xD40E}, {0x00F8, 0x2C84},
    {0x8000, 0x9FDF}, {0x4466, 0x7241}, {0xB0C3, 0xC001}, {0x1F9E, 0x0FFF}, {0x3CE7, 0x5EE5}, {0x2B5B, 0xB7AB},
    {0xAFFF, 0x0040}, {0x0133, 0x6432}, {0x33F7, 0x8B3F}, {0x8C8C, 0x4000}, {0x2020, 0xF7EA}, {0x3A11, 0x1234},
};

void play_all(uint16_t sweep_bits) {
    for (int v = 0; v < 24; v++) {
        uint16_t vol_l = (uint16_t)(0x0800 + 0x230 * v), vol_r = (uint16_t)(0x3FFF - 0x1A0 * v);
        if (sweep_bits & 1) vol_l = (uint16_t)(0x8000 | (v & 7) << 12 | (0x15 + 4 * v));
        if (sweep_bits & 2) vol_r = (uint16_t)(0x8000 | (v % 5) << 12 | (0x7F - 3 * v));
        const uint16_t pitches[8] = {0x1000, 0x0800, 0x3FFF, 0x4000, 0x5123, 0x0100, 0x1C71, 0x0003};
        voice(v, vol_l, vol_r, pitches[v % 8], kAdsr[v][0], kAdsr[v][1]);
    }
}

// The hall-like reverb of the SPU benchmark.
void reverb_hall(uint16_t mbase) {
    const uint16_t rev[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0, 0x0904,
                              0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305,
                              0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x8000, 0x8000};
    for (int i = 0; i < 32; i++) w(REV_REGS + 2 * i, rev[i]);
    w(MBASE, mbase);
    w(REV_OUT_L, 0x3000);
    w(REV_OUT_L + 2, 0xD000);
}

void push_cd(int frames) {
    std::vector<int16_t> cd(2 * (size_t)frames);
    for (int16_t &s : cd) s = (int16_t)next_random();
    spu_cd_audio_push(cd.data(), frames);
}

void scene_envelopes(int call) {
    if (call == 0) {
        enable();
        play_all(0);
        w(voice_reg(8, 6), 0x0800 / 8);  // plays what capture writes of voice 1
        write_kon_koff(KON_LO, 0xFFFFFF);
    }
    if (call == 3) write_kon_koff(KOFF_LO, 0x0F0F0F);
    if (call == 5) write_kon_koff(KON_LO, 0x050505);
    if (call == 7) write_kon_koff(KOFF_LO, 0xFFFFFF);
}

void scene_sweeps_and_noise(int call) {
    if (call == 0) {
        enable(0x2D00);  // noise clock shift 0xB, step 1
        play_all(3);
        w(MAIN_VOL_L, 0x9F10);
        w(MAIN_VOL_R, 0xF07F);
        write_kon_koff(NON_LO, 0x810204);
        write_kon_koff(KON_LO, 0xFFFFFF);
    }
    if (call == 4) {
        w(MAIN_VOL_L, 0xE033);
        w(voice_reg(2, 0), 0xC044);
        write_kon_koff(NON_LO, 0x000F00);
        w(SPUCNT, 0x8000 | 0x0300);
    }
    if (call == 6) write_kon_koff(KOFF_LO, 0xAAAAAA);
}

std::vector<uint8_t> s_saved_regs, s_saved_ram;

void scene_reverb(int call) {
    if (call == 0) {
        enable(0x0085);  // reverb writes, CD audio into the mix and into the reverb
        play_all(0);
        reverb_hall(0xC000);
        w(CD_VOL_L, 0x4000);
        w(CD_VOL_L + 2, 0xC000);
        write_kon_koff(EON_LO, 0xF3F3F3);
        write_kon_koff(KON_LO, 0xFFFFFF);
    }
    push_cd(600);
    if (call == 3) {
        s_saved_regs.assign(spu_snapshot_bytes(), 0);
        spu_snapshot_write(s_saved_regs.data());
        s_saved_ram.assign(spu_ram, spu_ram + SPU_RAM_BYTES);
        w(MBASE, 0xE800);  // the current address now lies below the new base
        g_spu.rev_cur = 0x10000;
    }
    if (call == 4) {
        spu_snapshot_read(s_saved_regs.data(), s_saved_regs.size());
        std::copy(s_saved_ram.begin(), s_saved_ram.end(), spu_ram);
    }
    if (call == 5) w(MBASE, 0xFFF0);   // a 128-byte area, shorter than every offset
    if (call == 6) w(SPUCNT, 0x8005);  // writes off: echoes still play
    if (call == 7) {
        w(SPUCNT, 0x8085);
        w(REV_REGS + 2 * 0x1A, 0x7FFF);  // mLAPF1 past the area
        w(MBASE, 0x0000);
    }
}

// The IRQ address at a voice's first block, then (acknowledged before each
// move) in capture, at a voice's next block, in capture again, read by a
// reflection of the reverb, and in capture once more.
void scene_irq(int call) {
    if (call == 0) {
        enable(0x00C5);
        play_all(1);
        reverb_hall(0xE000);
        write_kon_koff(EON_LO, 0xFFFFFF);
        w(IRQ_ADDR, (0x1000 + 0x400 * 5) / 8);
        write_kon_koff(KON_LO, 0xFFFFFF);
    }
    push_cd(600);
    const uint16_t at[] = {0x0000, (0xC00 + 0x10) / 8, 0x1010 / 8, (0x70000 + 0x0904 * 8 + 0x200) / 8, 0x400 / 8};
    if (call >= 2 && call < 7) {
        w(SPUCNT, 0x8085);
        w(IRQ_ADDR, at[call - 2]);
        w(SPUCNT, 0x80C5);
    }
}

struct Scene {
    const char *what;
    void (*step)(int call);
    uint32_t digest;
};

uint32_t run_scene(const Scene &s) {
    reset();
    s_seed = 7;
    write_sounds();
    const int lengths[] = {1, 1, 2, 7, 28, 735, 1, 300, 2048, 2500, 3, 735};
    uint32_t crc = 0xFFFFFFFFu;
    std::vector<uint8_t> regs(spu_snapshot_bytes());
    uint64_t events_before = spu_event_total();
    for (int call = 0; call < (int)(sizeof lengths / sizeof lengths[0]); call++) {
        s.step(call);
        std::vector<int16_t> out = render(lengths[call]);
        crc = crc32_update(crc, out.data(), out.size() * sizeof out[0]);
        spu_snapshot_write(regs.data());
        crc = crc32_update(crc, regs.data(), regs.size());
        crc = crc32_update(crc, spu_ram, SPU_RAM_BYTES);
        crc = crc32_update(crc, &i_stat, sizeof i_stat);
        // The call's debug events in their order: key ons and offs, loop ends, interrupts.
        std::vector<SpuEvent> events(spu_event_total() - events_before);
        events.resize((size_t)spu_event_get(events.data(), (int)events.size()));
        for (const SpuEvent &e : events) {
            const uint32_t fields[4] = {(uint32_t)e.sequence, e.kind, e.voice, e.address};
            crc = crc32_update(crc, fields, sizeof fields);
        }
        events_before = spu_event_total();
    }
    return ~crc;
}

}  // namespace spu_mix_record

TEST(SpuMixRecord, EveryScenesSamplesRamAndStateMatchTheirRecord) {
    using namespace spu_mix_record;
    const Scene scenes[] = {
        {"ADSR phases, key on and off", scene_envelopes, 0x9de98dda},
        {"volume sweeps and noise", scene_sweeps_and_noise, 0xddbc42ea},
        {"reverb moved, shrunk, restored, writes off", scene_reverb, 0x71daea88},
        {"IRQ address in capture, voices and reverb", scene_irq, 0x5f81b7b1},
    };
    for (const Scene &s : scenes) EXPECT_EQ(run_scene(s), s.digest) << s.what << std::hex << " 0x" << run_scene(s);
}
