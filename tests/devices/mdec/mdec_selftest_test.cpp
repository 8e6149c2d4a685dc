// The start-up self-test holds the fast IDCT and colour paths to the general
// arithmetic: a deliberately broken fast path must be caught.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/mdec/mdec.h"
#include "devices/mdec/mdec_idct.h"

namespace {

// Off by one in a single pixel of full blocks only: DC-only blocks stay right.
void idct_broken_rarely(const int16_t coef[64], const int16_t scale[64], int8_t out[64]) {
    mdec_idct_fast(coef, scale, out);
    if (coef[63] != 0) out[37] = static_cast<int8_t>(out[37] ^ 1);
}

// Drops the 9-bit wrap: right for every ordinary value, wrong for overflows.
void rgb_row_without_wrap(const int8_t y[8], const int8_t cr[8], const int8_t cb[8], bool is_signed, uint8_t out[24]) {
    for (int i = 0; i < 8; ++i) {
        int r = y[i] + ((cr[i] * 359 + 128) >> 8);
        r = r < -128 ? -128 : r > 127 ? 127 : r;
        mdec_rgb24_pixel(y[i], cr[i], cb[i], is_signed, out + 3 * i);
        out[3 * i] = static_cast<uint8_t>(r + (is_signed ? 0 : 128));
    }
}

class MdecSelfTest : public ::testing::Test {
protected:
    void TearDown() override {
        g_mdec_idct = mdec_idct_fast;
        g_mdec_rgb24_row = mdec_rgb24_row_fast;
    }
};

TEST_F(MdecSelfTest, FastPathsPass) { EXPECT_EQ(mdec_self_test(), 1); }

TEST_F(MdecSelfTest, CatchesABrokenIdct) {
    g_mdec_idct = idct_broken_rarely;
    EXPECT_EQ(mdec_self_test(), 0);
}

TEST_F(MdecSelfTest, CatchesABrokenColourRow) {
    g_mdec_rgb24_row = rgb_row_without_wrap;
    EXPECT_EQ(mdec_self_test(), 0);
}

TEST_F(MdecSelfTest, InitStopsTheProcessWhenTheTestFails) {
    g_mdec_idct = idct_broken_rarely;
    EXPECT_DEATH(mdec_init(), "fast IDCT differs");
}

// A power-on tests each pair of paths once; a path put in place after a
// passing power-on is tested at the next one.
TEST_F(MdecSelfTest, APathPutInPlaceAfterAPassingInitIsTestedAtTheNext) {
    mdec_init();
    mdec_init();
    g_mdec_rgb24_row = rgb_row_without_wrap;
    EXPECT_DEATH(mdec_init(), "fast colour conversion differs");
}

// Beyond the self-test's own samples: extreme coefficients and tables.
TEST_F(MdecSelfTest, FastIdctMatchesGeneralOnExtremes) {
    const int16_t values[] = {-32768, 32767, -16384, 16383, 0, 1, -1};
    uint32_t x = 12345;
    for (int round = 0; round < 2000; ++round) {
        int16_t coef[64], scale[64];
        for (int i = 0; i < 64; ++i) {
            x = x * 1664525u + 1013904223u;
            coef[i] = values[(x >> 8) % 7];
            scale[i] = (x >> 20) & 1 ? values[(x >> 24) % 7] : static_cast<int16_t>(x >> 16);
            if (round % 3 == 0 && i % 2) coef[i] = 0;  // exercise zero rows and DC-only shapes
            if (round % 5 == 0 && i) coef[i] = 0;
        }
        int8_t fast[64], general[64];
        mdec_idct_fast(coef, scale, fast);
        mdec_idct_general(coef, scale, general);
        ASSERT_EQ(std::memcmp(fast, general, 64), 0) << "round " << round;
    }
}

}  // namespace
