// Presentation helpers on the staging buffer: 24-bit movie staging with its
// cut-over, 60 FPS smoothing of half-rate games and the frame blend.
#include <gtest/gtest.h>

#include <vector>

#include "tests/frontend/present_fixture.h"

namespace {

using PresentPost = PresentTest;

TEST_F(PresentPost, Depth24StagingBlanksTheCutOverAndTheRightEdge) {
    // A 24-bit display: 320 pixels of 3 bytes from VRAM column 0.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 480; x++) vram[y][x] = 0x8080;
    gp1(0x03000000);
    gp1(0x08000011);  // 320 wide, 24-bit
    gp1(0x06000000 | 3168u << 12 | 608u);
    gp1(0x07000000 | 256u << 10 | 16u);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    ASSERT_TRUE(info.depth24);
    std::vector<uint32_t> buf(size_t(320) * info.frame_height, 0x12345678u);
    auto all_black = [&] {
        for (uint32_t p : buf)
            if (p != 0xFF000000u) return false;
        return true;
    };
    s_d24_cutover_blank = 2;
    depth24_stage_scanout(&info, buf.data(), 320);
    EXPECT_TRUE(all_black());
    depth24_stage_scanout(&info, buf.data(), 320);
    EXPECT_TRUE(all_black());
    EXPECT_EQ(s_d24_cutover_blank, 0);
    depth24_stage_scanout(&info, buf.data(), 320);
    const size_t row = size_t(info.frame_y) * 320;
    EXPECT_NE(buf[row + 100], 0xFF000000u);
    EXPECT_EQ(buf[row + 312], 0xFF000000u);  // the last 8 columns
    EXPECT_EQ(buf[row + 319], 0xFF000000u);
    EXPECT_NE(buf[row + 311], 0xFF000000u);
    if (info.frame_y > 0) {
        EXPECT_EQ(buf[0], 0xFF000000u);  // above the picture
    }

    // Nothing without a buffer or a frame height.
    depth24_stage_scanout(&info, nullptr, 320);
    GpuDisplayInfo empty = info;
    empty.frame_height = 0;
    buf.assign(buf.size(), 7);
    depth24_stage_scanout(&empty, buf.data(), 320);
    EXPECT_EQ(buf[0], 7u);
}

TEST_F(PresentPost, SmoothingBlendsTheSecondFrameOfAHalfRateGame) {
    const uint32_t a = 0xFF204060u, b = 0xFF2A4A6Au;  // close frames, so they blend
    std::vector<uint32_t> frames[] = {std::vector<uint32_t>(64, a), std::vector<uint32_t>(64, a),
                                      std::vector<uint32_t>(64, b), std::vector<uint32_t>(64, b)};
    const uint32_t blended = 0xFF000000u | (((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F));
    const uint32_t expected[] = {a, a, blended, b};
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; i++) {
        smooth_60_present(frames[i].data(), 8, 8);
        EXPECT_EQ(frames[i][0], expected[i]) << i;
        EXPECT_EQ(frames[i][63], expected[i]) << i;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "psxtovrel: 60 FPS smoothing active (guest timing preserved)\n");

    // A cut to a very different picture is shown as it is.
    std::vector<uint32_t> c(64, 0xFFFFFFFFu), d(64, 0xFF000000u);
    smooth_60_present(c.data(), 8, 8);
    smooth_60_present(c.data(), 8, 8);
    smooth_60_present(d.data(), 8, 8);
    EXPECT_EQ(d[0], 0xFF000000u);
    // A new size starts over.
    std::vector<uint32_t> e(32, a);
    smooth_60_present(e.data(), 4, 8);
    EXPECT_EQ(e[0], a);
}

TEST_F(PresentPost, FrameBlendShowsTheFirstFrameOfANewSizeUnblended) {
    std::vector<uint32_t> f1(100, 0xFF000000u), f2(100, 0xFFFEFEFEu), f3(50, 0xFFFEFEFEu);
    frame_blend_apply(f1.data(), f1.size());
    EXPECT_EQ(f1[0], 0xFF000000u);
    frame_blend_apply(f2.data(), f2.size());
    EXPECT_EQ(f2[0], 0xFF7F7F7Fu);
    frame_blend_apply(f3.data(), f3.size());  // a resolution change
    EXPECT_EQ(f3[0], 0xFFFEFEFEu);
}

}  // namespace
