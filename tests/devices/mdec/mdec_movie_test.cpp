// The demo's intro movie through the MDEC: every frame the asset maker's
// encoder makes decodes, with the tables the demo uploads, to a picture close
// to its source, and takes exactly the codes it was given.
#include <vector>

#include "demo/assets/mdec_encode.h"
#include "tests/devices/mdec_test_support.h"
#include "tests/support/demo_intro.h"

using namespace mdec_test;

namespace {

constexpr int kMacroblocks = (DEMO_MOVIE_W / 16) * (DEMO_MOVIE_H / 16);

class MdecMovie : public MdecTest {
protected:
    void SetUp() override {
        MdecTest::SetUp();
        load_scale(std::vector<uint16_t>(demo_movie_idct, demo_movie_idct + 64));
        std::vector<uint16_t> tables(64);
        for (int k = 0; k < 64; ++k)
            tables[k] = demo_movie_quant[(2 * k) % 64] | demo_movie_quant[(2 * k + 1) % 64] << 8;
        send(0x40000001);  // luma and chroma
        send_halfwords(tables);
    }
};

TEST_F(MdecMovie, EveryFrameDecodesCloseToItsPicture) {
    std::vector<uint8_t> rgb(DEMO_MOVIE_W * DEMO_MOVIE_H * 3), codes(DEMO_MOVIE_MAX_BYTES);
    size_t total = 0;
    for (int i = 0; i < DEMO_MOVIE_FRAMES; ++i) {
        SCOPED_TRACE(i);
        intro_frame_rgb(i, rgb.data());
        const size_t bytes = mdec_encode_frame(rgb.data(), DEMO_MOVIE_W, DEMO_MOVIE_H, codes.data(), codes.size());
        ASSERT_GT(bytes, 0u);
        ASSERT_EQ(bytes % (4 * DEMO_MOVIE_DMA_STEP_WORDS), 0u);
        total += bytes;
        std::vector<uint16_t> h(bytes / 2);
        for (size_t k = 0; k < h.size(); ++k) h[k] = uint16_t(codes[2 * k] | codes[2 * k + 1] << 8);
        decode(3, false, false, h);  // 15-bit
        EXPECT_EQ(state().units_done, uint32_t(kMacroblocks));
        const std::vector<uint8_t> out = read_output();
        ASSERT_EQ(out.size(), size_t(kMacroblocks) * 512);
        // Macroblocks come column by column, each 16 rows of 16 pixels.
        const double psnr = psx_test::demo_intro_psnr(i, [&](int x, int y) {
            const size_t at = (size_t(x / 16) * (DEMO_MOVIE_H / 16) + y / 16) * 512 + (y % 16) * 32 + (x % 16) * 2;
            return uint16_t(out[at] | out[at + 1] << 8);
        });
        EXPECT_GE(psnr, 30.0);
    }
    EXPECT_LE(total + DEMO_MOVIE_HEADER_BYTES, size_t(DEMO_MOVIE_MAX_BYTES));
}

}  // namespace
