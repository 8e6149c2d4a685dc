// A render call of many frames against the same frames one call each. A call
// of one frame takes every step of every voice frame by frame; a longer call
// works the voices over runs of frames and takes a playing voice's quiet
// frames (those in which only its sound moves) in a loop of their own. Both
// give the same samples, sound RAM and state, whatever envelope counter a
// snapshot left a voice with.
#include <gtest/gtest.h>

#include <vector>

#include "tests/devices/spu_test_util.h"

// Named: the test folder builds in batches, and these helpers' names are common.
namespace spu_mix_runs {

using namespace spu_test;

constexpr int kVoices = 8;

// ADSR words of every phase and mode: steady at once, slow and fast linear
// and exponential attacks (voice 2's the slowest that moves, its counter
// adding 1 a frame), decays to sustain levels, sustains rising and falling,
// releases linear and exponential.
constexpr uint16_t kAdsr[kVoices][2] = {
    {0x00FF, 0x1FC0}, {0x50F8, 0x4505}, {0x7E38, 0x2C84}, {0xAD71, 0xC3A1},
    {0x30F0, 0x4A00}, {0x8C8C, 0x4000}, {0x2855, 0x8C0A}, {0x3A11, 0x1234},
};

// Eight voices over looping blocks of every filter and shift (voices 1 and 3
// captured, voices 5 and 6 playing noise, even voices into the reverb); voice
// 0's fourth block ends its sound (end without repeat) in the middle of a call.
void start() {
    reset();
    uint32_t seed = 3;
    std::vector<uint8_t> ram;
    for (int b = 0; b < kVoices * 16; b++) {
        std::vector<int> nibbles(28);
        for (int &n : nibbles) n = (int)((seed = seed * 1103515245u + 12345u) >> 20) & 15;
        const uint8_t flags = b == 3 ? 1 : (b % 16 == 0 ? 4 : (b % 16 == 15 ? 3 : 0));
        const std::vector<uint8_t> one = block((uint8_t)((b % 5) << 4 | b % 13), flags, nibbles);
        ram.insert(ram.end(), one.begin(), one.end());
    }
    write_ram(0x1000, ram);
    enable(0x0180);  // reverb writes, noise clock step 1
    for (int i = 0; i < 32; i++) spu_write(REV_REGS + 2 * i, (uint16_t)((0x0040 + 0x0111 * i) & 0x7FFF));
    spu_write(MBASE, 0xE000);
    for (int v = 0; v < kVoices; v++) {
        spu_write(voice_reg(v, 0), (uint16_t)(0x1000 + 0x300 * v));
        spu_write(voice_reg(v, 2), (uint16_t)(0x3FFF - 0x280 * v));
        spu_write(voice_reg(v, 4), (uint16_t)(0x0400 + 0x0770 * v));
        spu_write(voice_reg(v, 6), (uint16_t)((0x1000 + 0x100 * v) / 8));
        spu_write(voice_reg(v, 8), kAdsr[v][0]);
        spu_write(voice_reg(v, 10), kAdsr[v][1]);
    }
    spu_write(NON_LO, 0x0060);
    spu_write(EON_LO, 0x0055);
    write_kon(0xFF);
}

struct Mix {
    std::vector<int16_t> out;
    std::vector<uint8_t> state;
    std::vector<uint8_t> ram;
};

// 1,500 frames, one a call or each part in one call: after the first 300
// voice 2's envelope counter is set to `counter` (as a snapshot's load might
// leave it, in the middle of its attack), after the next 400 half the voices
// are keyed off.
Mix play(int32_t counter, bool frame_by_frame) {
    start();
    Mix m;
    const int parts[] = {300, 400, 800};
    for (int p = 0; p < 3; p++) {
        for (int done = 0; done < parts[p];) {
            const int n = frame_by_frame ? 1 : parts[p];
            const std::vector<int16_t> out = render(n);
            m.out.insert(m.out.end(), out.begin(), out.end());
            done += n;
        }
        if (p == 0) g_spu.voices[2].env_counter = counter;
        if (p == 1) spu_write(KOFF_LO, 0x5A);
    }
    m.state.resize(spu_snapshot_bytes());
    spu_snapshot_write(m.state.data());
    m.ram.assign(spu_ram, spu_ram + SPU_RAM_BYTES);
    return m;
}

}  // namespace spu_mix_runs

TEST(SpuMixRuns, LongCallsSoundAsFrameByFrameFromAnyEnvelopeCounter) {
    using namespace spu_mix_runs;
    for (const int32_t counter : {0, 0x7FFF, 0x8000, 0x9ABC, 0x18000, -3, -0x7000}) {
        const Mix whole = play(counter, false), by_frame = play(counter, true);
        EXPECT_EQ(whole.out, by_frame.out) << "counter " << counter;
        EXPECT_EQ(whole.state, by_frame.state) << "counter " << counter;
        EXPECT_EQ(whole.ram, by_frame.ram) << "counter " << counter;
    }
}
