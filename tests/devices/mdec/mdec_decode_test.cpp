// MDEC decoding: blocks computed by hand through every output form, the
// run-length edge cases and partial macroblocks.
#include <gtest/gtest.h>

#include <algorithm>

#include "devices/mdec/mdec_idct.h"
#include "tests/devices/mdec_test_support.h"

using namespace mdec_test;

namespace {

// With S[k][0] = 4095 and the rest 0, a DC-only block gives one value everywhere:
// DC word 100 with quantiser 1 -> DC 1592 -> pass 1: 199 -> pixel 25.
constexpr int16_t kScale = 4095;

std::vector<uint16_t> dc_block(int32_t c) { return {rle(0, c), kEnd}; }

// The 4-bit form of an 8-bit output byte.
int four_bit(uint8_t byte, bool is_signed) {
    if (is_signed) return byte >> 4;
    return std::min(15, (byte + 8) >> 4);
}

std::vector<uint16_t> macroblock(int32_t cr, int32_t cb, int32_t y1, int32_t y2, int32_t y3, int32_t y4) {
    std::vector<uint16_t> h;
    for (int32_t c : {cr, cb, y1, y2, y3, y4})
        for (uint16_t w : dc_block(c)) h.push_back(w);
    return h;
}

class MdecDecode : public MdecTest {
protected:
    void SetUp() override {
        MdecTest::SetUp();
        load_scale_column0(kScale);
        load_quant(1, 1);
    }
};

TEST_F(MdecDecode, DcOnlyBlocksByHand) {
    struct Case {
        uint8_t q0;
        int32_t c;
        int pixel;
    };
    const Case cases[] = {
        {1, 100, 25},    // DC 1592 -> 199 -> 25
        {1, -100, -25},  // DC -1592 -> -199 -> -25 (both shifts round down)
        {0, 100, 50},    // quantiser 0: DC = c * 32 = 3200 -> 400 -> 50
        {1, 0, 0},
        {3, 511, -128},  // DC limited to 3FFFh -> 2047 -> 256: the 9-bit wrap makes it -256, limited to -128
    };
    for (const Case &c : cases) {
        load_quant(c.q0, 1);
        decode(1, true, false, dc_block(c.c));
        const std::vector<uint8_t> out = read_output();
        ASSERT_EQ(out.size(), 64u) << c.c;
        for (uint8_t px : out) EXPECT_EQ(static_cast<int8_t>(px), c.pixel) << "DC word " << c.c;
        decode(1, false, false, dc_block(c.c));
        EXPECT_EQ(read_output(), std::vector<uint8_t>(64, static_cast<uint8_t>(c.pixel + 128))) << c.c;
    }
}

// Any scale table: a DC-only block follows the direct two-step formula.
TEST_F(MdecDecode, DcOnlyBlockEqualsDirectFormula) {
    std::vector<uint16_t> h(64);
    for (int i = 0; i < 64; ++i) h[i] = static_cast<uint16_t>((i * 7919 + 1234) * 8);
    load_scale(h);
    int16_t s[64];  // stored transposed: S[k][j] = scale[k * 8 + j]
    for (int i = 0; i < 64; ++i) s[(i & 7) * 8 + (i >> 3)] = static_cast<int16_t>(static_cast<int16_t>(h[i]) >> 3);
    for (int32_t c : {1, 37, -200, 300}) {
        decode(1, true, false, dc_block(c));
        const std::vector<uint8_t> out = read_output();
        ASSERT_EQ(out.size(), 64u);
        const int32_t dc = c * 16 + (c > 0 ? -8 : 8);
        for (int m = 0; m < 8; ++m) {
            const int32_t t = static_cast<int16_t>((dc * s[m * 8] + 0x4000) >> 15);
            for (int k = 0; k < 8; ++k) {
                int32_t x = (t * s[k * 8] + 0x4000) >> 15;
                x = static_cast<int32_t>(static_cast<uint32_t>(x) << 23) >> 23;
                x = x < -128 ? -128 : x > 127 ? 127 : x;
                EXPECT_EQ(static_cast<int8_t>(out[m * 8 + k]), x) << "c " << c << " row " << m << " col " << k;
            }
        }
    }
    decode(1, true, false, dc_block(0));
    EXPECT_EQ(read_output(), std::vector<uint8_t>(64, 0)) << "DC 0 decodes to 0 for any table";
}

TEST_F(MdecDecode, ColourOutputForms) {
    // Y = 25, Cr = 25, Cb = 0: R = 25 + 35, G = 25 + (-4576 + 128) >> 8 = 7, B = 25.
    struct Case {
        uint32_t depth;
        bool is_signed, bit15;
        std::vector<uint8_t> pixel;
    };
    const Case cases[] = {
        {2, false, false, {188, 135, 153}}, {2, true, false, {60, 7, 25}},
        {2, false, true, {188, 135, 153}},                                   // bit 15 has no place in 24-bit output
        {3, false, false, {0x38, 0x4E}},                                     // 5-bit 24, 17, 19
        {3, false, true, {0x38, 0xCE}},     {3, true, false, {0x28, 0x0C}},  // XOR 4210h
        {3, true, true, {0x28, 0x8C}},
    };
    for (const Case &c : cases) {
        decode(c.depth, c.is_signed, c.bit15, macroblock(100, 0, 100, 100, 100, 100));
        const std::vector<uint8_t> out = read_output();
        ASSERT_EQ(out.size(), 256 * c.pixel.size()) << c.depth;
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], c.pixel[i % c.pixel.size()]) << c.depth << " byte " << i;
        EXPECT_EQ(state().units_done, 1u);
        EXPECT_EQ(state().decode_result, 1u);
    }
}

TEST_F(MdecDecode, MidGreyIsHalfIntensityOrZeroWhenSigned) {
    const std::pair<bool, uint16_t> cases[] = {{false, 0x4210}, {true, 0x0000}};
    for (auto [is_signed, value] : cases) {
        decode(3, is_signed, false, macroblock(0, 0, 0, 0, 0, 0));
        const std::vector<uint8_t> out = read_output();
        ASSERT_EQ(out.size(), 512u);
        EXPECT_EQ(out[0] | out[1] << 8, value);
        EXPECT_EQ(out[510] | out[511] << 8, value);
    }
    decode(3, false, true, macroblock(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(read_output()[1], 0xC2) << "bit 15 added";
}

TEST_F(MdecDecode, MacroblockLayoutPlacesTheFourLumaBlocks) {
    // Y1 25, Y2 50 (DC word 200), Y3 -25, Y4 0 with no chroma: grey levels per quadrant.
    decode(2, false, false, macroblock(0, 0, 100, 200, -100, 0));
    const std::vector<uint8_t> out = read_output();
    ASSERT_EQ(out.size(), 768u);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const uint8_t expect = y < 8 ? (x < 8 ? 153 : 178) : (x < 8 ? 103 : 128);
            for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(out[(y * 16 + x) * 3 + ch], expect) << x << "," << y;
        }
    }
}

TEST_F(MdecDecode, ChromaCoversTwoByTwoPixels) {
    std::vector<uint16_t> h(64);
    for (int i = 0; i < 64; ++i) h[i] = static_cast<uint16_t>(((i * 37) % 201 - 100) * 64);
    load_scale(h);
    int16_t s[64];
    for (int i = 0; i < 64; ++i) s[(i & 7) * 8 + (i >> 3)] = static_cast<int16_t>(static_cast<int16_t>(h[i]) >> 3);
    // Cr with a few AC terms, everything else zero.
    const std::vector<uint16_t> cr = {rle(2, 60), rle(0, 30), rle(1, -20), rle(3, 9), kEnd, kEnd};
    std::vector<uint16_t> stream = cr;
    for (int b = 0; b < 5; ++b) stream.insert(stream.end(), {rle(0, 0), kEnd});
    decode(2, true, false, stream);
    const std::vector<uint8_t> out = read_output();
    ASSERT_EQ(out.size(), 768u);

    // The same Cr block through the general IDCT (coefficients placed by hand).
    int16_t coef[64] = {};
    coef[0] = 60 * 16 - 8;                // DC, quantiser 1
    coef[8] = ((30 * 2) >> 3) * 16 - 8;   // zigzag 1 -> position 8, qscale 2
    coef[2] = ((-20 * 2) >> 3) * 16 + 8;  // zigzag 3 -> position 2
    coef[17] = ((9 * 2) >> 3) * 16 - 8;   // zigzag 7 -> position 17
    int8_t crpx[64];
    mdec_idct_general(coef, s, crpx);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            uint8_t rgb[3];
            mdec_rgb24_pixel(0, crpx[(y / 2) * 8 + x / 2], 0, true, rgb);
            ASSERT_EQ(out[(y * 16 + x) * 3], rgb[0]) << x << "," << y;
            ASSERT_EQ(out[(y * 16 + x) * 3 + 1], rgb[1]) << x << "," << y;
        }
    }
}

TEST_F(MdecDecode, FourBitOutputPacksTwoPixelsPerByte) {
    std::vector<uint16_t> h(64);
    for (int i = 0; i < 64; ++i) h[i] = static_cast<uint16_t>(((i * 53) % 301 - 150) * 64);
    load_scale(h);
    const std::vector<uint16_t> block = {rle(1, 90), rle(0, 40), rle(2, -60), rle(0, 25), rle(1, 7), kEnd};
    for (bool is_signed : {false, true}) {
        decode(1, is_signed, false, block);
        const std::vector<uint8_t> eight = read_output();
        decode(0, is_signed, false, block);
        const std::vector<uint8_t> four = read_output();
        ASSERT_EQ(eight.size(), 64u);
        ASSERT_EQ(four.size(), 32u);
        for (int i = 0; i < 32; ++i) {
            const int lo = four_bit(eight[2 * i], is_signed), hi = four_bit(eight[2 * i + 1], is_signed);
            EXPECT_EQ(four[i], lo | hi << 4) << "byte " << i;
        }
    }
}

// A DC-only block of pixel 25: unsigned 153 rounds to 10 (truncation would give
// 9); signed 25 (0x19) keeps its top nibble 1.
TEST_F(MdecDecode, FourBitOutputOfAKnownBlock) {
    decode(0, false, false, dc_block(100));
    EXPECT_EQ(read_output(), std::vector<uint8_t>(32, 0xAA));
    decode(0, true, false, dc_block(100));
    EXPECT_EQ(read_output(), std::vector<uint8_t>(32, 0x11));
}

// Unsigned 4-bit pixels round from the 8-bit value u and saturate at 15.
TEST_F(MdecDecode, FourBitRoundingEdges) {
    const struct { uint8_t u, nibble; } cases[] = {{7, 0}, {8, 1}, {23, 1}, {24, 2}, {247, 15}, {255, 15}};
    for (const auto &c : cases) {
        // Find a DC word whose block decodes to u everywhere (8-bit unsigned).
        bool found = false;
        for (int32_t dc = -512; dc < 512 && !found; ++dc) {
            decode(1, false, false, dc_block(dc));
            const std::vector<uint8_t> eight = read_output();
            if (eight[0] != c.u) continue;
            found = true;
            decode(0, false, false, dc_block(dc));
            EXPECT_EQ(read_output(), std::vector<uint8_t>(32, static_cast<uint8_t>(c.nibble * 0x11)))
                << "u = " << int(c.u);
        }
        EXPECT_TRUE(found) << "no DC word decodes to " << int(c.u);
    }
}

TEST_F(MdecDecode, RunPastTheLastIndexEndsTheBlock) {
    // Block 1's second word jumps to index 64: consumed, block over; block 2 follows at once.
    decode(1, false, false, {rle(0, 100), rle(63, 5), rle(0, 200), kEnd});
    EXPECT_EQ(state().units_done, 2u);
    EXPECT_EQ(state().halfwords_consumed, 4u);
    std::vector<uint8_t> expect(64, 153);
    expect.resize(128, 178);
    EXPECT_EQ(read_output(), expect);

    // Reaching index 63 exactly leaves the end word, skipped as padding by the next block.
    decode(1, false, false, {rle(0, 100), rle(62, 0), kEnd, kEnd, rle(0, 200), kEnd});
    EXPECT_EQ(state().units_done, 2u);
    EXPECT_EQ(state().halfwords_consumed, 6u);
    EXPECT_EQ(read_output(), expect);
}

TEST_F(MdecDecode, PartialMacroblockProducesNothing) {
    for (int extra = 1; extra <= 5; ++extra) {
        std::vector<uint16_t> h = macroblock(0, 0, 100, 100, 100, 100);
        for (int b = 0; b < extra; ++b) h.insert(h.end(), {rle(0, 10), kEnd});
        decode(3, false, false, h);
        EXPECT_EQ(state().decode_result, static_cast<uint32_t>(extra + 2)) << extra;
        EXPECT_EQ(state().units_done, 1u);
        EXPECT_EQ(state().blocks_started, static_cast<uint32_t>(6 + extra));
        EXPECT_EQ(read_output().size(), 512u) << "only the complete macroblock";
    }
    EXPECT_TRUE(mdec_recently_active(0)) << "an early stop still counts as colour decoding";
}

TEST_F(MdecDecode, NewDecodeDiscardsUnreadOutput) {
    decode(1, false, false, dc_block(100));
    EXPECT_EQ(mdec_read(kData), 0x99999999u);
    // Another command leaves the output alone...
    load_quant(1, 1);
    EXPECT_EQ(state().out_pos, 4u);
    EXPECT_EQ(mdec_read(kData), 0x99999999u);
    // ...a decode replaces it.
    decode(1, false, false, dc_block(200));
    EXPECT_EQ(state().out_pos, 0u);
    EXPECT_EQ(read_output(), std::vector<uint8_t>(64, 178));
    EXPECT_EQ(mdec_get_decode_count(), 2u);
}

}  // namespace
