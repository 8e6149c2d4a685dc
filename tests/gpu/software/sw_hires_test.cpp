// The software rasterizer's scale buffer and wide surfaces: drawn in parallel
// with VRAM, read out as 32-bit pixels.
#include "tests/gpu/gpu_test_support.h"

#include "gpu/software/sw_hires.h"
#include "gpu/software/sw_renderer.h"
#include "gpu/widescreen/ws_setup.h"

#include <vector>

namespace {

constexpr uint16_t kHiresRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;

class SwHires : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
    }
    void TearDown() override {
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
        gpu_ws_set_nw_phase_backdrop(0);
        GpuTest::TearDown();
    }
    static uint16_t hr(int x, int y) { return g_hr[(size_t)y * g_hr_w + x]; }
    static uint16_t wide(int x, int y) { return g_wide_cur[(size_t)y * g_scale * g_wide_w + x]; }
    // A textured page at (640, 0): 16-bit texels forming a gradient.
    static void upload_texture() {
        std::vector<uint16_t> tex(32 * 32);
        for (int i = 0; i < 32 * 32; i++) tex[i] = (uint16_t)(0x8000 | (i & 31) | ((i / 32) << 5));
        sw_vram_transfer_in(640, 0, 32, 32, tex.data());
    }
};

}  // namespace

TEST_F(SwHires, ScaleIsClampedAndStartsBlack) {
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {7, 4}, {-3, 1}};
    for (auto [asked, got] : cases) {
        sw_renderer_set_scale(asked);
        EXPECT_EQ(sw_renderer_scale(), got) << asked;
        EXPECT_EQ(g_hr != nullptr, got > 1) << asked;
        EXPECT_EQ(g_hr_w, 1024 * got);
        EXPECT_EQ(g_hr_h, 512 * got);
    }
    // VRAM holds a picture, the new buffer does not: the readout is black until drawn.
    sw_fill_rect(0, 0, 16, 16, 0x7FFF);
    sw_renderer_set_scale(2);
    uint32_t px[4 * 4];
    EXPECT_EQ(sw_render_display_hires(px, 16, 0, 0, 2, 2), 16);
    EXPECT_EQ(px[0], 0xFF000000u);
    sw_draw_flat_rect(0, 0, 1, 1, 0x7FFF);
    sw_render_display_hires(px, 16, 0, 0, 2, 2);
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
    EXPECT_EQ(px[5], 0xFFFFFFFFu);
    EXPECT_EQ(px[2], 0xFF000000u);
    sw_renderer_set_scale(1);
    EXPECT_EQ(sw_render_display_hires(px, 16, 0, 0, 2, 2), 4) << "native readout";
}

// A scene of every operation whose scaled form is exactly its native form
// blown up: each native pixel's s x s block holds that pixel.
TEST_F(SwHires, SceneAtScale2And4DownscalesToTheNativePicture) {
    for (int s : {2, 4}) {
        sw_renderer_set_scale(s);
        sw_fill_rect(0, 0, 320, 240, 0);
        upload_texture();
        sw_set_draw_area(0, 0, 319, 239);
        sw_fill_rect(8, 8, 40, 30, kBlue);
        sw_draw_flat_rect(20, 20, 50, 12, kHiresRed);
        sw_set_semi_transparency(1, 1);
        sw_draw_flat_rect(30, 25, 40, 20, kGreen);
        sw_set_semi_transparency(0, 0);
        sw_draw_textured_rect(100, 10, 32, 32, 0, 0, 0, 0, 0x100 | 10);
        sw_draw_textured_rect_scaled(150, 10, 32, 32, 0, 0, 32, 32, 0, 0, 0x100 | 10);
        sw_copy_rect(100, 10, 200, 60, 40, 30);
        sw_vram_write(5, 200, kGreen);
        sw_draw_line(10, 100, 90, 130, kHiresRed);
        sw_draw_shaded_line(10, 140, kHiresRed, 90, 141, kBlue);
        sw_set_draw_area(300, 200, 310, 210);
        sw_draw_flat_rect(290, 190, 40, 40, kHiresRed);  // clipped by the draw area at both scales
        int mismatches = 0;
        for (int y = 0; y < 240 && mismatches < 5; y++)
            for (int x = 0; x < 320; x++)
                for (int j = 0; j < s; j++)
                    for (int i = 0; i < s; i++)
                        if (hr(s * x + i, s * y + j) != vram[y][x] && mismatches++ < 5)
                            ADD_FAILURE() << "scale " << s << " pixel " << x << "," << y;
        // A triangle: where the native picture is uniform around a pixel, so is its block.
        sw_set_draw_area(0, 0, 1023, 511);
        sw_draw_flat_triangle(400, 10, 480, 30, 410, 90, kGreen);
        for (int y = 11; y < 89; y++)
            for (int x = 401; x < 479; x++) {
                bool uniform = true;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) uniform &= vram[y + dy][x + dx] == vram[y][x];
                if (uniform) {
                    ASSERT_EQ(hr(s * x + s / 2, s * y + s / 2), vram[y][x]) << s << " " << x << "," << y;
                }
            }
    }
}

TEST_F(SwHires, RectanglesAndLinesAtScale2) {
    sw_renderer_set_scale(2);
    sw_draw_flat_rect(10, 10, 3, 2, kHiresRed);
    int covered = 0;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++) covered += hr(x, y) == kHiresRed;
    EXPECT_EQ(covered, 6 * 4);
    EXPECT_EQ(hr(20, 20), kHiresRed);
    EXPECT_EQ(hr(25, 23), kHiresRed);
    EXPECT_EQ(hr(26, 23), 0);
    sw_draw_line(100, 50, 110, 50, kGreen);
    EXPECT_EQ(hr(200, 100), kGreen);
    EXPECT_EQ(hr(200, 101), kGreen) << "two pixels thick";
    EXPECT_EQ(hr(200, 102), 0);
    EXPECT_EQ(hr(221, 101), kGreen);
}

// Precise positions place the scaled vertices between whole pixels.
TEST_F(SwHires, PreciseTriangleUsesRoundedScaledPositions) {
    sw_renderer_set_scale(2);
    // Vertex 0 at x 10.75: 21.5 rounds half away from zero to 22.
    sw_set_precise_triangle(1, 10 * 65536 + 0xC000, 10 << 16, 30 << 16, 10 << 16, 10 * 65536 + 0xC000, 30 << 16);
    sw_draw_flat_triangle(10, 10, 30, 10, 10, 30, kHiresRed);
    int left = -1;
    for (int x = 0; x < 70 && left < 0; x++)
        if (hr(x, 30) == kHiresRed) left = x;
    EXPECT_EQ(left, 22);
    sw_draw_flat_triangle(100, 10, 120, 10, 100, 30, kHiresRed);  // precise positions were for one triangle only
    EXPECT_EQ(hr(200, 30), kHiresRed);
}

TEST_F(SwHires, TransferOfAllVramRebuildsTheScaleBuffer) {
    sw_renderer_set_scale(3);
    std::vector<uint16_t> all(1024 * 512);
    for (size_t i = 0; i < all.size(); i++) all[i] = (uint16_t)(i * 2654435761u >> 17);
    sw_vram_transfer_in(0, 0, 1024, 512, all.data());
    for (int y : {0, 77, 511})
        for (int x : {0, 500, 1023})
            for (int j = 0; j < 3; j++)
                for (int i = 0; i < 3; i++) ASSERT_EQ(hr(3 * x + i, 3 * y + j), all[y * 1024 + x]) << x << "," << y;
}

TEST_F(SwHires, WideSurfacesHoldThePictureBetweenMargins) {
    sw_wide_configure(400, 40);
    ASSERT_NE(sw_wide_set_target(0), nullptr);
    // A full-picture rectangle covers the margins too; a narrower one does not.
    sw_draw_flat_rect(0, 0, 320, 10, kBlue);
    EXPECT_EQ(wide(0, 5), kBlue);
    EXPECT_EQ(wide(399, 5), kBlue);
    sw_draw_flat_rect(10, 20, 10, 5, kHiresRed);
    EXPECT_EQ(wide(50, 22), kHiresRed);
    EXPECT_EQ(wide(49, 22), 0);
    EXPECT_EQ(wide(59, 22), kHiresRed);
    EXPECT_EQ(wide(60, 22), 0);
    // Readout: asking beyond the last row repeats it.
    sw_draw_flat_rect(0, 511, 10, 1, kGreen);
    std::vector<uint32_t> px(400 * 3);
    EXPECT_EQ(sw_render_wide_display(px.data(), 1600, 0, 510, 3), 1200);
    EXPECT_EQ(px[400 + 40], sw_pixel_argb(kGreen));
    EXPECT_EQ(px[800 + 40], sw_pixel_argb(kGreen));
    EXPECT_EQ(sw_render_wide_display(px.data(), 1600, 64, 0, 1), 0) << "no surface for that buffer";
    // Margins: cleared on request; a margin of 0 or margins as wide as the surface change nothing.
    sw_wide_clear_margins(0, 0, 10, kGreen, 1);
    EXPECT_EQ(wide(39, 5), kGreen);
    EXPECT_EQ(wide(40, 5), kBlue);
    EXPECT_EQ(wide(399, 5), kBlue);
    sw_wide_configure(400, 200);
    sw_wide_clear_margins(0, 0, 10, kHiresRed, 3);
    EXPECT_EQ(wide(0, 5), kGreen);
    sw_wide_clear(0, 0, 1, kHiresRed);
    EXPECT_EQ(wide(200, 0), kHiresRed);
    EXPECT_EQ(wide(200, 1), kBlue);
    std::vector<uint32_t> full(400 * 512);
    int w = 0, h = 0;
    EXPECT_EQ(sw_wide_dump_full(full.data(), (int)full.size(), &w, &h, 0), 400 * 512);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(sw_wide_dump_full(full.data(), (int)full.size() - 1, &w, &h, 0), 0);
    // A new width drops every surface.
    sw_wide_configure(480, 80);
    EXPECT_EQ(sw_render_wide_display(px.data(), 1600, 0, 0, 1), 0);
}

// An output narrower than the surface gets each row's left part: a whole
// surface row would run into the next output row, and the last one past the
// buffer (the guard pixels after it stay as they were).
TEST_F(SwHires, AReadoutIntoANarrowerOutputIsCutToItsRows) {
    sw_wide_configure(400, 40);
    ASSERT_NE(sw_wide_set_target(0), nullptr);
    sw_draw_flat_rect(0, 0, 320, 3, kBlue);
    sw_draw_flat_rect(280, 2, 80, 1, kHiresRed);  // surface columns 320..399 of the last row
    constexpr int kOut = 320, kRows = 3;
    constexpr uint32_t kGuard = 0x12345678;
    std::vector<uint32_t> px(kOut * kRows + 80, kGuard);
    EXPECT_EQ(sw_render_wide_display(px.data(), kOut * 4, 0, 0, kRows), kOut * kRows);
    for (int y = 0; y < kRows; y++)
        for (int x : {0, 319}) EXPECT_EQ(px[size_t(y) * kOut + x], sw_pixel_argb(kBlue)) << x << "," << y;
    for (size_t i = kOut * kRows; i < px.size(); i++) ASSERT_EQ(px[i], kGuard) << "written past the output at " << i;
    EXPECT_EQ(sw_render_wide_display(px.data(), 0, 0, 0, 1), 0) << "no room in a row";
}

TEST_F(SwHires, AFifthDrawBufferGetsNoSurface) {
    sw_renderer_set_scale(2);
    sw_wide_configure(400, 40);
    for (int target : {0, 320, 640, 960}) EXPECT_NE(sw_wide_set_target(target), nullptr) << target;
    EXPECT_EQ(sw_wide_set_target(100), nullptr);
    sw_draw_flat_rect(100, 0, 4, 4, kHiresRed);  // VRAM and the scale buffer only
    EXPECT_EQ(vram[0][100], kHiresRed);
    EXPECT_EQ(hr(200, 0), kHiresRed);
    EXPECT_NE(sw_wide_set_target(320), nullptr) << "an existing key is found again";
    sw_wide_disable_target();
    EXPECT_EQ(g_wide_cur, nullptr);
}

// With the stretch on, a backdrop triangle spanning the inner picture spans
// the full surface width.
TEST_F(SwHires, BackdropStretchWidensTaggedPrimitives) {
    sw_wide_configure(400, 40);
    sw_wide_set_target(0);
    gpu_ws_set_nw_phase_backdrop(1);  // before the frame's first shaded polygon: backdrop
    sw_draw_flat_triangle(0, 100, 320, 100, 0, 140, kHiresRed);
    sw_draw_flat_triangle(320, 100, 320, 140, 0, 140, kHiresRed);
    EXPECT_EQ(wide(0, 120), kHiresRed);
    EXPECT_EQ(wide(399, 120), kHiresRed);
    gpu_ws_set_nw_phase_backdrop(0);
    sw_draw_flat_triangle(0, 200, 320, 200, 0, 240, kGreen);
    EXPECT_EQ(wide(39, 210), 0) << "untagged: the picture only";
    EXPECT_EQ(wide(41, 210), kGreen);
}
