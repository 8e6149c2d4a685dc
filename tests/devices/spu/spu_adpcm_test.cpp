// ADPCM block decoding through the voice fetch path.
#include <gtest/gtest.h>

#include "tests/devices/spu_test_util.h"

using namespace spu_test;

namespace {

const std::vector<int> kNibbles = {0,  1,  7, 8, 15, 3, 12, 5, 9, 2, 14, 6,  10, 4,
                                   11, 13, 0, 7, 8,  1, 15, 2, 9, 3, 6,  12, 5,  4};

// Decodes block B after block A (all nibbles 7, filter 0, shift 0) and returns B's samples.
std::vector<int16_t> decode_after_full_block(uint8_t header_b) {
    reset();
    write_ram(0x1000, block(0x00, 0, std::vector<int>(28, 7)));
    write_ram(0x1010, block(header_b, 0, kNibbles));
    setup_voice(0, 0x1000);
    enable();
    write_kon(1);
    render(1);
    g_spu.voices[0].sample_pos = 28;  // jump to the next block
    render(1);
    return std::vector<int16_t>(g_spu.voices[0].samples, g_spu.voices[0].samples + 28);
}

// Straight from the console's decoding rule, for the table below.
std::vector<int16_t> reference(uint8_t header, int prev1, int prev2) {
    static const int f0[5] = {0, 60, 115, 98, 122}, f1[5] = {0, 0, -52, -55, -60};
    int shift = (header & 15) > 12 ? 12 : header & 15;
    int filter = header >> 4;
    int c0 = header > 0x4F ? 0 : f0[filter], c1 = header > 0x4F ? 0 : f1[filter];
    std::vector<int16_t> out;
    for (int n : kNibbles) {
        int v = ((int16_t)(n << 12)) >> shift;
        v += (prev1 * c0 + prev2 * c1 + 32) >> 6;
        v = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
        out.push_back((int16_t)v);
        prev2 = prev1;
        prev1 = v;
    }
    return out;
}

}  // namespace

TEST(SpuAdpcm, HandComputedSamples) {
    // Filter 0, shift 0: nibble << 12.
    auto s = decode_after_full_block(0x00);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 4096);
    EXPECT_EQ(s[2], 28672);
    EXPECT_EQ(s[3], -32768);
    EXPECT_EQ(s[4], -4096);
    // Shift 12 leaves the bare nibble; shifts above 12 act as 12.
    for (uint8_t h : {0x0C, 0x0D, 0x0F}) {
        s = decode_after_full_block(h);
        EXPECT_EQ(s[2], 7) << (int)h;
        EXPECT_EQ(s[3], -8) << (int)h;
    }
    // Filter 1 carries the previous block's samples: (28672 × 60 + 32) >> 6.
    s = decode_after_full_block(0x1C);
    EXPECT_EQ(s[0], 26880);
    EXPECT_EQ(s[1], 1 + 25200);  // nibble 1 plus (26880 × 60 + 32) >> 6
    // Filter 2: 28672 × (115 - 52) / 64.
    s = decode_after_full_block(0x2C);
    EXPECT_EQ(s[0], 28224);
    // Saturation: 28672 + 26880 clamps.
    s = decode_after_full_block(0x10);
    EXPECT_EQ(s[2], 32767);
    // A header above 0x4F decodes without prediction.
    s = decode_after_full_block(0x5C);
    EXPECT_EQ(s[1], 1);
    EXPECT_EQ(s[2], 7);
}

TEST(SpuAdpcm, EveryFilterAndShiftMatchesTheRule) {
    for (int filter = 0; filter < 16; filter++) {
        if (filter > 5 && filter != 15) continue;
        for (int shift = 0; shift < 16; shift++) {
            uint8_t header = (uint8_t)(filter << 4 | shift);
            EXPECT_EQ(decode_after_full_block(header), reference(header, 28672, 28672))
                << "filter " << filter << " shift " << shift;
        }
    }
}

TEST(SpuAdpcm, HistoryKeepsTheLastThreeSamplesOfThePreviousBlock) {
    decode_after_full_block(0x00);
    EXPECT_EQ(g_spu.voices[0].history[0], 28672);
    EXPECT_EQ(g_spu.voices[0].history[2], 28672);
    EXPECT_EQ(g_spu.voices[0].adpcm_prev1, g_spu.voices[0].samples[27]);
    EXPECT_EQ(g_spu.voices[0].adpcm_prev2, g_spu.voices[0].samples[26]);
}
