// Software rasterizer: coverage, interpolation, texel fetch and pixel writes.
#include "tests/gpu/gpu_test_support.h"

#include "gpu/software/sw_gouraud_row.h"
#include "gpu/software/sw_pipeline.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

class Raster : public GpuTest {
protected:
    // Row y of VRAM as a string: '#' for pixels equal to `on`, '.' otherwise.
    static std::string row(int y, int x0, int x1, uint16_t on) {
        std::string s;
        for (int x = x0; x < x1; x++) s += vram[y][x] == on ? '#' : '.';
        return s;
    }
    // Writes a 15-bit texture pixel row at VRAM (x, y).
    static void put(int x, int y, std::initializer_list<uint16_t> px) {
        for (uint16_t p : px) vram[y][x++] = p;
    }
    // Random texels at VRAM x 256..511, rows 0..255 (texture page 4), every
    // seventh diagonal transparent, and a CLUT at row 500 whose every fifth
    // entry is transparent.
    static void random_page_and_clut(uint32_t seed) {
        const auto next = [&] {
            seed = seed * 1103515245u + 12345u;
            return uint16_t(seed >> 16);
        };
        for (int y = 0; y < 256; y++)
            for (int x = 256; x < 512; x++) vram[y][x] = (x + y) % 7 == 0 ? 0 : next();
        for (int x = 0; x < 256; x++) vram[500][x] = x % 5 == 0 ? 0 : next();
    }
    // A destination of varied colours, bit 15 set on every other run of eight columns.
    static uint16_t backdrop_with_masks(int x, int y) { return uint16_t((x * 37 + y * 11) ^ (x & 8 ? 0x8000 : 0)); }
    // That destination over columns 0..255 of rows 260..399, and the rules of
    // a rectangle draw: the draw area cutting its first columns and last
    // rows, blending in mode `semi` (-1 off), the mask rules (bit 0 set, bit
    // 1 check) and a modulation, raw or not.
    static void backdrop_and_rules(int semi, int mask, bool raw) {
        for (int y = 260; y < 400; y++)
            for (int x = 0; x < 256; x++) vram[y][x] = backdrop_with_masks(x, y);
        gr_set_draw_area(9, 0, 1023, 380);
        gr_set_semi_transparency(semi >= 0, std::max(semi, 0));
        gr_set_mask_bits(mask & 1, mask >> 1);
        gr_set_color_modulation(200, 90, 128, raw);
    }
};

constexpr uint16_t kRed = 0x001F;

}  // namespace

TEST_F(Raster, CoverageExamples) {
    gr_draw_flat_triangle(0, 0, 4, 0, 0, 4, kRed);
    EXPECT_EQ(row(0, 0, 6, kRed), "####..");
    EXPECT_EQ(row(1, 0, 6, kRed), "###...");
    EXPECT_EQ(row(2, 0, 6, kRed), "##....");
    EXPECT_EQ(row(3, 0, 6, kRed), "#.....");
    EXPECT_EQ(row(4, 0, 6, kRed), "......") << "the bottom row is never drawn";
    gr_draw_flat_triangle(100, 10, 110, 13, 100, 13, kRed);
    EXPECT_EQ(row(10, 100, 112, kRed), "............");
    EXPECT_EQ(row(11, 100, 112, kRed), "####........");
    EXPECT_EQ(row(12, 100, 112, kRed), "#######.....");
    EXPECT_EQ(row(13, 100, 112, kRed), "............");
}

TEST_F(Raster, DegenerateTrianglesDrawNothing) {
    gr_draw_flat_triangle(0, 5, 10, 5, 20, 5, kRed);
    gr_draw_flat_triangle(0, 0, 10, 10, 20, 20, kRed);
    gr_draw_gouraud_triangle(0, 0, kRed, 10, 10, kRed, 20, 20, kRed);
    gr_draw_textured_triangle(0, 0, 0, 0, 10, 10, 5, 5, 20, 20, 9, 9, 0, 0, 0x100);
    for (int y = 0; y < 24; y++) EXPECT_EQ(row(y, 0, 24, 0), std::string(24, '#')) << y;
}

TEST_F(Raster, SharedEdgesNeitherOverlapNorLeaveGaps) {
    // Additive blending of red 1: an overlap would show red 2.
    gr_set_semi_transparency(1, 1);
    const int quads[][8] = {
        {10, 10, 90, 17, 13, 70, 97, 83},
        {200, 5, 260, 40, 180, 60, 250, 90},
        {300, 100, 301, 180, 390, 101, 389, 179},
        {500, 50, 620, 51, 505, 52, 640, 60},
    };
    for (const int *q : quads) {
        gr_draw_flat_triangle(q[0], q[1], q[2], q[3], q[4], q[5], 1);
        gr_draw_flat_triangle(q[4], q[5], q[2], q[3], q[6], q[7], 1);
    }
    const int ranges[][2] = {{0, 150}, {150, 290}, {290, 450}, {450, 700}};
    for (int y = 0; y < 200; y++) {
        for (const auto &r : ranges) {
            // Each row of a convex quad is one run: a gap on the diagonal would split it.
            int runs = 0;
            bool prev = false;
            for (int x = r[0]; x < r[1]; x++) {
                EXPECT_LE(vram[y][x], 1) << "overlap at " << x << "," << y;
                bool on = vram[y][x] == 1;
                if (on && !prev) runs++;
                prev = on;
            }
            EXPECT_LE(runs, 1) << "gap in row " << y << " from x " << r[0];
        }
    }
}

TEST_F(Raster, ClippingDoesNotWrap) {
    gr_draw_flat_triangle(-10, -10, 20, -10, -10, 20, kRed);
    EXPECT_EQ(vram[0][0], kRed);
    EXPECT_EQ(vram[511][1023], 0);
    EXPECT_EQ(vram[0][1023], 0);
    gr_set_draw_area(5, 5, 10, 10);
    gr_draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x7FFF);
    EXPECT_EQ(vram[5][5], 0x7FFF);
    EXPECT_EQ(vram[4][5], kRed);
    EXPECT_EQ(vram[10][10], 0x7FFF);
    EXPECT_EQ(vram[10][11], 0);
}

TEST_F(Raster, InvertedDrawAreaStopsDrawingButNotFills) {
    gr_set_draw_area(100, 0, 50, 511);
    gr_draw_flat_triangle(0, 0, 200, 0, 0, 200, kRed);
    gr_draw_flat_rect(0, 0, 200, 10, kRed);
    gr_draw_line(0, 5, 200, 5, kRed);
    for (int x = 0; x < 200; x++) ASSERT_EQ(vram[5][x], 0);
    gr_fill_rect(0, 0, 16, 1, kRed);
    EXPECT_EQ(vram[0][15], kRed);
}

TEST_F(Raster, GouraudInterpolatesAndEqualColoursStayExact) {
    gr_draw_gouraud_triangle(0, 0, 0x1234, 50, 0, 0x1234, 0, 50, 0x1234);
    for (int y = 0; y < 49; y++)
        for (int x = 0; x < 49 - y; x++) ASSERT_EQ(vram[y][x], 0x1234) << x << "," << y;
    // Red 0 at the left to red 31 at the right: never decreasing, ends inside 0..31.
    gr_draw_gouraud_triangle(100, 100, 0, 164, 100, 31, 100, 164, 0);
    int last = -1;
    for (int x = 100; x < 163; x++) {
        int r = vram[100][x] & 31;
        EXPECT_GE(r, last);
        last = r;
    }
    EXPECT_EQ(vram[100][100], 0);
    EXPECT_GE(last, 29);
}

TEST_F(Raster, TexelFetchForEachDepthWithClutAndWindow) {
    // 15-bit page at X 64*2 = 128; 8-bit page at 192; 4-bit page at 256; CLUT at (0, 500).
    put(128, 0, {0x0011, 0x0022, 0x0033});
    put(192, 0, {0x0201});  // 8-bit indices 1 then 2
    put(256, 0, {0x3210});  // 4-bit indices 0, 1, 2, 3
    put(0, 500, {0x7000, 0x0101, 0x0202, 0x0303});
    EXPECT_EQ(texel_fetch(2, 0, 2 | 2 << 7, 0, 500), 0x0033);
    EXPECT_EQ(texel_fetch(0, 0, 3 | 1 << 7, 0, 500), 0x0101);
    EXPECT_EQ(texel_fetch(1, 0, 3 | 1 << 7, 0, 500), 0x0202);
    EXPECT_EQ(texel_fetch(3, 0, 4, 0, 500), 0x0303);
    EXPECT_EQ(texel_fetch(0, 0, 4, 0, 500), 0x7000);
    // Page Y bit: row 256 + v.
    vram[257][128] = 0x0444;
    EXPECT_EQ(texel_fetch(0, 1, 2 | 1 << 4 | 2 << 7, 0, 500), 0x0444);
    // An 8-bit CLUT entry past column 1023 wraps on the same line.
    vram[500][1023] = 0x0777;
    vram[500][0] = 0x0888;
    vram[0][192] = 0x0100;  // index 0 then 1
    EXPECT_EQ(texel_fetch(0, 0, 3 | 1 << 7, 1023, 500), 0x0777);
    EXPECT_EQ(texel_fetch(1, 0, 3 | 1 << 7, 1023, 500), 0x0888);
    // Window: mask 1 (8 texels), offset 1: u 0..7 reads 8..15.
    put(136, 0, {0x0555});
    gr_set_texture_window(1 | 1 << 10);
    EXPECT_EQ(texel_fetch(0, 0, 2 | 2 << 7, 0, 500), 0x0555);
    vram[0][128 + 24] = 0x0666;
    EXPECT_EQ(texel_fetch(16, 0, 2 | 2 << 7, 0, 500), 0x0666) << "only bit 3 of u is replaced";
}

TEST_F(Raster, TexturedTriangleTruncatesCoordinates) {
    // A 15-bit texture whose texel u has red = u/8 (0x8000 would be drawn, 0 skipped).
    for (int u = 0; u < 256; u++) vram[256][512 + u] = (uint16_t)(0x0400 | (u >> 3));
    uint16_t page = 8 | 1 << 4 | 2 << 7;
    gr_draw_textured_triangle(0, 0, 0, 0, 256, 0, 255, 0, 0, 4, 0, 0, 0, 0, page);
    // Interpolated u = 255 * x / 256 truncated: x 0..255 map to u 0..254.
    EXPECT_EQ(vram[0][0] & 31, 0);
    EXPECT_EQ(vram[0][255] & 31, 254 >> 3);
    EXPECT_EQ(vram[0][256], 0) << "right edge excluded";
}

TEST_F(Raster, TexelColourModulationRawAndTransparency) {
    vram[0][0] = 0x0000;              // transparent
    vram[0][1] = 0x8000;              // black, drawn
    vram[0][2] = 0x0010 | 0x10 << 5;  // red 16, green 16
    vram[0][3] = 0x801F;              // red 31, semi flag
    vram[100][0] = 0x7FFF;
    vram[100][1] = 0x7FFF;
    vram[100][2] = 0x7FFF;
    vram[100][3] = 0x0002;
    uint16_t page = 2 << 7;
    gr_set_color_modulation(128, 128, 128, 0);  // 16: neutral
    gr_draw_textured_rect(0, 100, 4, 1, 0, 0, 0, 0, page);
    EXPECT_EQ(vram[100][0], 0x7FFF) << "texel 0 skips the pixel";
    EXPECT_EQ(vram[100][1], 0x0000) << "0x8000 draws black without bit 15";
    EXPECT_EQ(vram[100][2], 0x0210);
    EXPECT_EQ(vram[100][3], 0x001F);
    gr_set_color_modulation(255, 0, 128, 0);  // 31, 0, 16
    gr_draw_textured_rect(0, 101, 4, 1, 0, 0, 0, 0, page);
    EXPECT_EQ(vram[101][2], 0x001F) << "16 * 31 >> 4 = 31; green modulated to 0";
    gr_set_color_modulation(0, 0, 0, 1);
    gr_set_semi_transparency(1, 0);
    vram[102][3] = 0x0001;
    gr_draw_textured_rect(0, 102, 4, 1, 0, 0, 0, 0, page);
    EXPECT_EQ(vram[102][2], 0x0210) << "raw texels are unmodulated, not blended without bit 15";
    EXPECT_EQ(vram[102][3], (1 + 31) >> 1) << "bit 15 texels blend";
}

TEST_F(Raster, BlendModesAtTheirLimits) {
    struct Case {
        int mode;
        uint16_t dst, src, out;
    };
    const Case cases[] = {
        {0, 31, 31, 31}, {0, 0, 31, 15}, {1, 20, 20, 31}, {1, 3, 4, 7},   {2, 5, 20, 0},
        {2, 20, 5, 15},  {3, 10, 3, 10}, {3, 30, 31, 31}, {3, 10, 4, 11}, {0, 0x7C00, 0x001F, 0x3C0F},
    };
    for (const Case &c : cases) {
        vram[0][0] = c.dst;
        gr_set_semi_transparency(1, c.mode);
        gr_draw_flat_rect(0, 0, 1, 1, c.src | 0x8000);
        EXPECT_EQ(vram[0][0], c.out) << "mode " << c.mode << " dst " << c.dst << " src " << c.src;
    }
}

TEST_F(Raster, MaskSetAndCheckMatrix) {
    struct Case {
        int set, check;
        uint16_t dst, out;
    };
    const Case cases[] = {
        {0, 0, 0x8001, 0x0005}, {0, 0, 0x0001, 0x0005}, {1, 0, 0x8001, 0x8005}, {1, 0, 0x0001, 0x8005},
        {0, 1, 0x8001, 0x8001}, {0, 1, 0x0001, 0x0005}, {1, 1, 0x8001, 0x8001}, {1, 1, 0x0001, 0x8005},
    };
    for (const Case &c : cases) {
        vram[0][0] = c.dst;
        gr_set_mask_bits(c.set, c.check);
        gr_draw_flat_rect(0, 0, 1, 1, 0x0005);
        EXPECT_EQ(vram[0][0], c.out) << "set " << c.set << " check " << c.check;
    }
    gr_set_mask_bits(0, 0);
    gr_draw_flat_rect(0, 0, 1, 1, 0x8005);
    EXPECT_EQ(vram[0][0], 0x8005) << "an unblended flat colour keeps its bit 15";
}

TEST_F(Raster, LinesDrawEachPointOnce) {
    gr_set_semi_transparency(1, 1);
    gr_draw_line(0, 0, 3, 1, 1);
    EXPECT_EQ(row(0, 0, 5, 1), "##...");
    EXPECT_EQ(row(1, 0, 5, 1), "..##.");
    gr_draw_line(10, 10, 10, 10, 1);
    EXPECT_EQ(vram[10][10], 1);
    gr_draw_line(30, 30, 20, 25, 1);  // backwards, shallow
    int count = 0;
    for (int y = 24; y < 32; y++)
        for (int x = 19; x < 32; x++) count += vram[y][x];
    EXPECT_EQ(count, 11) << "one point per column, no doubles";
    gr_set_semi_transparency(0, 0);
    gr_draw_shaded_line(0, 50, 0, 4, 50, 31);
    EXPECT_EQ(vram[50][0], 0);
    EXPECT_EQ(vram[50][1], 7);
    EXPECT_EQ(vram[50][4], 31);
    gr_draw_shaded_line(7, 60, 9, 7, 60, 31);
    EXPECT_EQ(vram[60][7], 9) << "a one-point shaded line uses c0";
    gr_draw_line(1020, 70, 1030, 70, kRed);
    EXPECT_EQ(vram[70][1023], kRed);
    EXPECT_EQ(vram[70][0], 0) << "no wrap";
}

TEST_F(Raster, RectanglesStopAtTheEdgeAndTexturesRepeatEvery256) {
    gr_draw_flat_rect(1020, 0, 16, 2, kRed);
    EXPECT_EQ(vram[1][1023], kRed);
    EXPECT_EQ(vram[0][0], 0);
    for (int u = 0; u < 256; u++) vram[300][u] = (uint16_t)(1 + (u & 15));
    uint16_t page = 0 | 2 << 7;  // 15-bit page at X 0, but V 300: use page Y 256
    page |= 1 << 4;
    gr_set_color_modulation(0, 0, 0, 1);
    gr_draw_textured_rect(0, 10, 300, 1, 250, 44, 0, 0, page);
    EXPECT_EQ(vram[10][0], 1 + (250 & 15));
    EXPECT_EQ(vram[10][6], 1 + 0) << "u wraps from 255 to 0";
}

TEST_F(Raster, ScaledRectanglesStretchAndMirror) {
    for (int u = 0; u < 8; u++) vram[0][u] = (uint16_t)(u + 1);
    gr_set_color_modulation(0, 0, 0, 1);
    gr_draw_textured_rect_scaled(0, 10, 16, 1, 0, 0, 8, 1, 0, 0, 2 << 7);
    EXPECT_EQ(row(10, 0, 4, 1), "##..");
    EXPECT_EQ(vram[10][15], 8);
    gr_draw_textured_rect_scaled(0, 11, 8, 1, 8, 0, 0, 1, 0, 0, 2 << 7);
    EXPECT_EQ(vram[11][0], 0) << "u 8 is outside the written texels (transparent)";
    EXPECT_EQ(vram[11][1], 8) << "mirrored: 8 - 1";
    EXPECT_EQ(vram[11][7], 2);
    gr_draw_textured_rect_scaled(0, 12, 0, 1, 0, 0, 8, 1, 0, 0, 2 << 7);
    EXPECT_EQ(vram[12][0], 0);
}

TEST_F(Raster, BilinearTapsIgnoreTransparentNeighboursButNotATransparentBase) {
    gr_set_texture_filter(1);
    vram[0][0] = 0x001F;
    vram[0][1] = 0x0000;
    vram[1][0] = 0x0000;
    vram[1][1] = 0x0000;
    g_uv_lim[0] = g_uv_lim[1] = 0;
    g_uv_lim[2] = g_uv_lim[3] = 255;
    EXPECT_EQ(texel_fetch_bilinear(0.9f, 0.9f, 2 << 7, 0, 0), 0x001F);
    EXPECT_EQ(texel_fetch_bilinear(1.2f, 0.2f, 2 << 7, 0, 0), 0x0000);
    vram[0][1] = 0x0001 | 0x8000;
    // Halfway between red 31 and red 1 at u 0.5+0.5: weights 128/128.
    EXPECT_EQ(texel_fetch_bilinear(1.0f, 0.5f, 2 << 7, 0, 0) & 0x801F, 0x8000 | 16);
    gr_set_texture_filter(0);
}

TEST_F(Raster, ClampBoxOfTexturedDraws) {
    gr_set_texture_filter(1);
    gr_draw_textured_rect(0, 0, 10, 1, 250, 3, 0, 0, 2 << 7);
    EXPECT_EQ(g_uv_lim[0], 0) << "u + w - 1 past 255 takes the full range";
    EXPECT_EQ(g_uv_lim[2], 255);
    EXPECT_EQ(g_uv_lim[1], 3);
    EXPECT_EQ(g_uv_lim[3], 3);
    gr_draw_textured_rect_scaled(0, 0, 10, 10, 20, 40, 10, 50, 0, 0, 2 << 7);
    EXPECT_EQ(g_uv_lim[0], 11) << "mirrored u raises the minimum";
    EXPECT_EQ(g_uv_lim[2], 20);
    EXPECT_EQ(g_uv_lim[1], 40);
    EXPECT_EQ(g_uv_lim[3], 49);
    gr_draw_textured_triangle(0, 0, 0, 0, 10, 10, 5, 5, 20, 20, 9, 9, 0, 0, 2 << 7);
    EXPECT_EQ(g_uv_lim[1], 40) << "a degenerate triangle leaves the box";
    gr_set_texture_filter(0);
}

TEST_F(Raster, PerspectiveWeightsNeedThreePositiveValues) {
    int before = sw_perspective_triangle_count();
    gr_set_perspective_triangle(1, 1.0f, 0.0f, 0.5f);
    EXPECT_EQ(sw_perspective_triangle_count(), before);
    gr_set_perspective_triangle(1, 1.0f, 0.25f, 0.5f);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    // Perspective pulls u toward the near vertex: at mid-span u is below the affine 128.
    for (int u = 0; u < 256; u++) vram[0][u] = (uint16_t)(0x8000 | (u >> 3));
    gr_set_color_modulation(0, 0, 0, 1);
    gr_set_perspective_triangle(1, 1.0f, 0.25f, 1.0f);
    gr_draw_textured_triangle(0, 100, 0, 0, 256, 100, 255, 0, 0, 110, 0, 0, 0, 0, 2 << 7);
    EXPECT_LT(vram[100][128] & 31, 128 >> 3);
    gr_draw_textured_triangle(0, 120, 0, 0, 256, 120, 255, 0, 0, 130, 0, 0, 0, 0, 2 << 7);
    EXPECT_EQ(vram[120][128] & 31, 127 >> 3) << "weights last for one triangle only";
}

TEST_F(Raster, ShadedTexturedTriangleModulatesByShade) {
    vram[0][0] = 0x7FFF;
    gr_draw_shaded_textured_triangle(0, 10, 0, 0, 0x808080, 20, 10, 0, 0, 0x808080, 0, 30, 0, 0, 0x808080, 0, 0, 2 << 7,
                                     0);
    EXPECT_EQ(vram[10][0], 0x7FFF) << "shade 16 is neutral";
    gr_draw_shaded_textured_triangle(0, 40, 0, 0, 0x000040, 20, 40, 0, 0, 0x000040, 0, 60, 0, 0, 0x000040, 0, 0, 2 << 7,
                                     0);
    EXPECT_EQ(vram[40][0], 0x0000 | (31 * 8 >> 4)) << "red shade 8 halves red, others zero";
    gr_draw_shaded_textured_triangle(0, 70, 0, 0, 0, 20, 70, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0, 2 << 7, 1);
    EXPECT_EQ(vram[70][0], 0x7FFF) << "raw ignores the shade";
}

// Textured triangles in vectors (SSE2, and AVX2 where the processor has it)
// against the same draws pixel by pixel (perspective weights of 1 take that
// path with the same u, v and shades): every depth, texel kind, blend mode
// and mask rule, over texels that are transparent, blend or not, and a
// destination with and without mask bits.
TEST_F(Raster, TexturedSpansInVectorsMatchPixelByPixel) {
    random_page_and_clut(12345);
    const auto backdrop = backdrop_with_masks;
    const auto draw = [&](int depth, int kind, int semi, int mask, bool per_pixel) {
        for (int y = 260; y < 400; y++)
            for (int x = 0; x < 256; x++) vram[y][x] = backdrop(x, y);
        gr_set_semi_transparency(semi >= 0, std::max(semi, 0));
        gr_set_mask_bits(mask & 1, mask >> 1);
        gr_set_color_modulation(200, 90, 128, kind == 1);
        if (per_pixel) gr_set_perspective_triangle(1, 1, 1, 1);
        const uint16_t page = uint16_t(depth << 7 | 4);
        if (kind < 2)
            gr_draw_textured_triangle(3, 262, 5, 7, 250, 270, 240, 30, 20, 398, 60, 250, 0, 500, page);
        else
            gr_draw_shaded_textured_triangle(3, 262, 5, 7, 0xFF2010, 250, 270, 240, 30, 0x10FF80, 20, 398, 60, 250,
                                             0x8040FF, 0, 500, page, kind == 3);
        std::vector<uint16_t> out;
        for (int y = 260; y < 400; y++) out.insert(out.end(), &vram[y][0], &vram[y][256]);
        return out;
    };
    const bool avx2 = g_sw_avx2;
    for (bool wide : {false, avx2})
        for (int depth : {0, 1, 2})
            for (int kind : {0, 1, 2, 3})  // modulated, raw, shaded, shaded raw
                for (int semi : {-1, 0, 1, 2, 3})
                    for (int mask : {0, 1, 2, 3}) {
                        g_sw_avx2 = wide;
                        const std::vector<uint16_t> pixels = draw(depth, kind, semi, mask, true);
                        const std::vector<uint16_t> vectors = draw(depth, kind, semi, mask, false);
                        g_sw_avx2 = avx2;
                        const auto d = std::mismatch(pixels.begin(), pixels.end(), vectors.begin());
                        ASSERT_TRUE(d.first == pixels.end())
                            << "avx2 " << wide << " depth " << depth << " kind " << kind << " semi " << semi << " mask "
                            << mask << " at " << (d.first - pixels.begin()) % 256 << ","
                            << 260 + (d.first - pixels.begin()) / 256 << ": " << *d.first << " pixel by pixel, "
                            << *d.second << " in vectors";
                        size_t drawn = 0;
                        for (size_t i = 0; i < vectors.size(); i++)
                            drawn += vectors[i] != backdrop(int(i % 256), 260 + int(i / 256));
                        EXPECT_GT(drawn, 4000u)
                            << "depth " << depth << " kind " << kind << " semi " << semi << " mask " << mask;
                    }
}

// The rule of a point-sampled rectangle, one pixel at a time in drawing
// order, each texel read when its pixel is drawn: pixel (x + j, y + i) of the
// w × h draw shows texel ((u0 + j × (u1 − u0) / w) AND 255, (v0 + i × (v1 −
// v0) / h) AND 255).
static void rect_pixel_by_pixel(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_y, int page) {
    const RasterTarget t = sw_vram_target();
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
            const int px = x + j, py = y + i;
            if (px < t.clip_x1 || px > t.clip_x2 || py < t.clip_y1 || py > t.clip_y2) continue;
            const uint16_t texel =
                texel_fetch((u0 + j * (u1 - u0) / w) & 255, (v0 + i * (v1 - v0) / h) & 255, page, 0, clut_y);
            if (texel) sw_plot(t, px, py, sw_texel_colour(texel), g_semi_trans_enabled && (texel & 0x8000));
        }
}

// Sprites and stretched rectangles in vectors (SSE2, and AVX2 where the
// processor has it) against their rule pixel by pixel: 1:1, with a texture
// window, shrunk and mirrored, stretched, and a few pixels whose texels wrap
// past 255; every depth, modulated and raw, every blend mode and mask rule,
// over transparent, blending and plain texels and a destination with and
// without mask bits, the draw area cutting the first columns and last rows.
TEST_F(Raster, RectangleRowsInVectorsMatchPixelByPixel) {
    random_page_and_clut(31337);
    struct Case {
        int x, y, w, h, u0, v0, u1, v1;
        uint32_t window;
    };
    const Case cases[] = {
        {5, 262, 230, 130, 17, 40, 247, 170, 0},       // a sprite
        {5, 262, 230, 130, 17, 40, 247, 170, 0x4C63},  // a sprite through a texture window
        {3, 265, 250, 100, 200, 10, 13, 90, 0},        // shrunk and mirrored
        {0, 261, 77, 120, 0, 0, 255, 255, 0},          // stretched
        {30, 300, 13, 3, 250, 252, 263, 255, 0},       // texels past 255 wrap
    };
    const auto backdrop = backdrop_with_masks;
    const bool avx2 = g_sw_avx2;
    for (const Case &c : cases)
        for (bool wide : {false, avx2})
            for (int depth : {0, 1, 2})
                for (bool raw : {false, true})
                    for (int semi : {-1, 0, 1, 2, 3})
                        for (int mask : {0, 1, 2, 3}) {
                            const auto draw = [&](bool pixel_by_pixel) {
                                backdrop_and_rules(semi, mask, raw);
                                gr_set_texture_window(c.window);
                                const uint16_t page = uint16_t(depth << 7 | 4);
                                g_sw_avx2 = wide;
                                if (pixel_by_pixel)
                                    rect_pixel_by_pixel(c.x, c.y, c.w, c.h, c.u0, c.v0, c.u1, c.v1, 500, page);
                                else if (c.u1 - c.u0 == c.w && c.v1 - c.v0 == c.h)
                                    gr_draw_textured_rect(c.x, c.y, c.w, c.h, c.u0, c.v0, 0, 500, page);
                                else
                                    gr_draw_textured_rect_scaled(c.x, c.y, c.w, c.h, c.u0, c.v0, c.u1, c.v1, 0, 500,
                                                                 page);
                                g_sw_avx2 = avx2;
                                gr_set_texture_window(0);
                                std::vector<uint16_t> out;
                                for (int y = 260; y < 400; y++) out.insert(out.end(), &vram[y][0], &vram[y][256]);
                                return out;
                            };
                            const std::vector<uint16_t> pixels = draw(true), vectors = draw(false);
                            const auto d = std::mismatch(pixels.begin(), pixels.end(), vectors.begin());
                            ASSERT_TRUE(d.first == pixels.end())
                                << c.w << "x" << c.h << " u " << c.u0 << ".." << c.u1 << " avx2 " << wide << " depth "
                                << depth << " raw " << raw << " semi " << semi << " mask " << mask << " at "
                                << (d.first - pixels.begin()) % 256 << "," << 260 + (d.first - pixels.begin()) / 256
                                << ": " << *d.first << " pixel by pixel, " << *d.second << " in vectors";
                            size_t drawn = 0;
                            for (size_t i = 0; i < vectors.size(); i++)
                                drawn += vectors[i] != backdrop(int(i % 256), 260 + int(i / 256));
                            EXPECT_GT(drawn, size_t(c.w * c.h / 8)) << c.w << "x" << c.h << " depth " << depth;
                        }
}

// A draw that writes texels or CLUT entries it reads later sees each pixel
// it drew before: a sprite one column right of its own 15-bit page (which
// smears its first column along each row), a 4-bit sprite over its own CLUT
// and a triangle over its own page, in both instruction sets.
TEST_F(Raster, DrawsThatReadWhatTheyWriteSeeEachPixelDrawn) {
    const auto scene = [] {
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 128; x++) vram[y][x] = uint16_t(0x8000 | (x * 7 + y * 131));
        for (int x = 0; x < 16; x++) vram[300][x] = uint16_t(0x8000 | (x * 0x0843));
    };
    struct Case {
        const char *what;
        std::function<void()> draw, pixel_by_pixel;
    };
    const Case cases[] = {
        {"sprite over its page", [] { gr_draw_textured_rect(1, 0, 60, 20, 0, 0, 0, 0, 2 << 7); },
         [] { rect_pixel_by_pixel(1, 0, 60, 20, 0, 0, 60, 20, 0, 2 << 7); }},
        {"4-bit sprite over its CLUT", [] { gr_draw_textured_rect(0, 300, 16, 1, 0, 0, 0, 300, 0); },
         [] { rect_pixel_by_pixel(0, 300, 16, 1, 0, 0, 16, 1, 300, 0); }},
        {"triangle over its page",
         [] { gr_draw_textured_triangle(1, 0, 0, 0, 90, 2, 89, 2, 3, 40, 2, 40, 0, 0, 2 << 7); },
         [] {
             gr_set_perspective_triangle(1, 1, 1, 1);
             gr_draw_textured_triangle(1, 0, 0, 0, 90, 2, 89, 2, 3, 40, 2, 40, 0, 0, 2 << 7);
         }},
    };
    gr_set_color_modulation(0xF8, 0x80, 0x40, 0);
    const bool avx2 = g_sw_avx2;
    for (const Case &c : cases)
        for (bool wide : {false, avx2}) {
            const auto picture = [&](const std::function<void()> &how) {
                scene();
                g_sw_avx2 = wide;
                how();
                g_sw_avx2 = avx2;
                std::vector<uint16_t> out;
                for (int y : {0, 1, 10, 39, 300}) out.insert(out.end(), &vram[y][0], &vram[y][128]);
                return out;
            };
            EXPECT_EQ(picture(c.draw), picture(c.pixel_by_pixel)) << c.what << " avx2 " << wide;
        }
}

// Gouraud rows eight pixels at a time and their blends (SSE2, and AVX2 where
// the processor has it) against the same draws pixel by pixel (a mask check
// over a destination without mask bits takes that path and writes the same
// pixels): colours rising, falling, equal and across the whole range, spans
// from one pixel to hundreds, with and without blending.
TEST_F(Raster, GouraudRowsEightAtATimeMatchPixelByPixel) {
    uint32_t seed = 777;
    const auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(n));
    };
    struct Tri {
        int x[3], y[3];
        uint16_t c[3];
    };
    std::vector<Tri> tris;
    for (int k = 0; k < 80; k++) {
        Tri t;
        const int w = k % 4 == 0 ? 700 : k % 4 == 1 ? 40 : 9;  // wide, middling and thin
        for (int j = 0; j < 3; j++) {
            t.x[j] = 10 + next(w);
            t.y[j] = 10 + next(k % 3 == 0 ? 20 : 200);
            t.c[j] = uint16_t(next(0x8000));
        }
        if (k % 5 == 0) t.c[1] = t.c[2] = t.c[0];  // one colour
        if (k % 5 == 1) t.c[0] = 0, t.c[1] = 0x7FFF, t.c[2] = 0x7C1F;
        tris.push_back(t);
    }
    const auto backdrop = [](int x, int y) { return uint16_t((x * 13 + y * 7) & 0x7FFF); };
    const auto draw = [&](int semi, bool per_pixel) {
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 1024; x++) vram[y][x] = backdrop(x, y);
        gr_set_semi_transparency(semi >= 0, std::max(semi, 0));
        gr_set_mask_bits(0, per_pixel);
        for (const Tri &t : tris)
            gr_draw_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
        std::vector<uint16_t> out;
        for (int y = 0; y < 240; y++) out.insert(out.end(), &vram[y][0], &vram[y][1024]);
        return out;
    };
    // The SSE2 path, then the AVX2 one where the processor has it.
    const bool avx2 = g_sw_avx2;
    for (bool wide : {false, avx2}) {
        g_sw_avx2 = wide;
        for (int semi : {-1, 0, 1, 2, 3}) {
            const std::vector<uint16_t> pixels = draw(semi, true);
            const std::vector<uint16_t> eights = draw(semi, false);
            const auto d = std::mismatch(pixels.begin(), pixels.end(), eights.begin());
            ASSERT_TRUE(d.first == pixels.end())
                << "avx2 " << wide << " semi " << semi << " at " << (d.first - pixels.begin()) % 1024 << ","
                << (d.first - pixels.begin()) / 1024 << ": " << *d.first << " pixel by pixel, " << *d.second
                << " eight at a time";
            size_t drawn = 0;
            for (size_t i = 0; i < eights.size(); i++) drawn += eights[i] != backdrop(int(i % 1024), int(i / 1024));
            EXPECT_GT(drawn, 20000u) << "semi " << semi;
        }
    }
    g_sw_avx2 = avx2;
}

// A triangle drawn inside a draw area is the same triangle drawn whole, cut to
// the area: every kind, with areas cutting its top, its bottom, the rows
// around the middle vertex (where the short edge turns) and its sides.
TEST_F(Raster, ClippedTrianglesAreTheWholeTrianglesCut) {
    for (int y = 0; y < 256; y++)
        for (int x = 512; x < 768; x++) vram[y][x] = uint16_t(0x8000 | (x * 5 + y * 3));  // 15-bit page 8
    const uint16_t page = 2 << 7 | 8;
    const auto draw = [&](int kind) {
        switch (kind) {
            case 0: gr_draw_flat_triangle(40, 20, 300, 140, 90, 260, 0x1234); break;
            case 1: gr_draw_gouraud_triangle(40, 20, 0x001F, 300, 140, 0x7C00, 90, 260, 0x03E0); break;
            case 2: gr_draw_textured_triangle(40, 20, 0, 0, 300, 140, 250, 60, 90, 260, 30, 240, 0, 0, page); break;
            default:
                gr_draw_shaded_textured_triangle(40, 20, 0, 0, 0xFF2010, 300, 140, 250, 60, 0x10FF80, 90, 260, 30, 240,
                                                 0x8040FF, 0, 0, page, 0);
        }
    };
    const auto frame = [&](int kind, int left, int top, int right, int bottom) {
        for (int y = 0; y < 300; y++)
            for (int x = 0; x < 400; x++) vram[y][x] = 0;
        gr_set_draw_area(left, top, right, bottom);
        draw(kind);
        std::vector<uint16_t> out;
        for (int y = 0; y < 300; y++) out.insert(out.end(), &vram[y][0], &vram[y][400]);
        return out;
    };
    const int areas[][4] = {{0, 60, 1023, 511}, {0, 0, 1023, 100},   {0, 139, 1023, 141}, {0, 200, 1023, 511},
                            {100, 0, 200, 511}, {50, 150, 250, 255}, {0, 259, 1023, 511}, {299, 0, 1023, 511}};
    for (int kind = 0; kind < 4; kind++) {
        const std::vector<uint16_t> whole = frame(kind, 0, 0, 1023, 511);
        for (const auto &a : areas) {
            const std::vector<uint16_t> cut = frame(kind, a[0], a[1], a[2], a[3]);
            for (int y = 0; y < 300; y++)
                for (int x = 0; x < 400; x++) {
                    const bool inside = x >= a[0] && x <= a[2] && y >= a[1] && y <= a[3];
                    ASSERT_EQ(cut[y * 400 + x], inside ? whole[y * 400 + x] : 0)
                        << "kind " << kind << " area " << a[0] << "," << a[1] << "-" << a[2] << "," << a[3] << " at "
                        << x << "," << y;
                }
        }
    }
}

// Shaded lines: the k-th point drawn has each channel c0 + k × (c1 − c0) / n,
// the division truncating toward zero (n the longer axis), for lines along
// either axis, either direction, short and long, rising and falling channels;
// a line that leaves the draw area is cut point by point.
TEST_F(Raster, ShadedLinePointsTakeTheTruncatedQuotient) {
    gr_set_mask_bits(1, 0);  // every drawn point carries bit 15, black ones too
    gr_set_draw_area(0, 0, 1023, 511);
    uint32_t seed = 99;
    const auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(n));
    };
    for (int k = 0; k < 60; k++) {
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 1024; x++) vram[y][x] = 0;
        const bool x_major = k % 2 == 0;
        const int len = k % 3 == 0 ? next(8) : next(x_major ? 400 : 240), side = next(len / 2 + 1) * (next(2) ? 1 : -1);
        int x0 = 500, y0 = 250, x1 = x0 + (x_major ? len : side), y1 = y0 + (x_major ? side : len);
        if (k % 4 < 2) std::swap(x0, x1), std::swap(y0, y1);
        const uint16_t c0 = uint16_t(next(0x8000)), c1 = k % 5 == 0 ? c0 : uint16_t(next(0x8000));
        gr_draw_shaded_line(x0, y0, c0, x1, y1, c1);
        const int n = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
        for (int i = 0; i <= std::abs(x_major ? x1 - x0 : y1 - y0); i++) {
            // The one point on the major axis's i-th column or row from the start.
            const int major = (x_major ? x0 : y0) + (x_major ? (x1 >= x0 ? i : -i) : (y1 >= y0 ? i : -i));
            uint16_t got = 0;
            for (int m = 0; m < (x_major ? 512 : 1024) && !got; m++) got = x_major ? vram[m][major] : vram[major][m];
            uint16_t want = 0x8000;
            for (int ch = 0; ch < 3; ch++) {
                const int a = (c0 >> (5 * ch)) & 31, b = (c1 >> (5 * ch)) & 31;
                want |= uint16_t((a + i * (b - a) / n) << (5 * ch));
            }
            ASSERT_EQ(got, want) << "line " << k << " point " << i << " of " << n;
        }
    }
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) vram[y][x] = 0;
    gr_set_draw_area(100, 100, 200, 200);
    gr_draw_shaded_line(50, 150, 0x001F, 250, 160, 0x7C00);
    gr_draw_line(150, 50, 160, 250, 0x03E0);
    for (int y = 0; y < 300; y++)
        for (int x = 0; x < 300; x++)
            if (x < 100 || x > 200 || y < 100 || y > 200) {
                ASSERT_EQ(vram[y][x], 0) << x << "," << y;
            }
    int on_left_edge = 0, on_top_edge = 0;
    for (int m = 100; m <= 200; m++) on_left_edge += vram[m][100] != 0, on_top_edge += vram[100][m] != 0;
    EXPECT_EQ(on_left_edge, 1) << "the shaded line enters through the left edge";
    EXPECT_EQ(on_top_edge, 1) << "the plain line enters through the top edge";
}

// Stretched rectangles sample column j at u0 + j × (u1 − u0) / w, truncating
// toward zero, and row i likewise: stretched, shrunk and mirrored, with the
// draw area cutting off the first columns.
TEST_F(Raster, ScaledRectanglesSampleTheTruncatedQuotient) {
    for (int v = 0; v < 256; v++)
        for (int u = 0; u < 256; u++) vram[v][512 + u] = uint16_t(1 + u + 256 * (v & 63));  // 15-bit page 8
    gr_set_color_modulation(0, 0, 0, 1);
    const int cases[][5] = {
        // w, h, u0, u1, v1 (v0 is 3)
        {16, 2, 0, 8, 5},  {8, 3, 8, 0, 0},     {300, 4, 10, 250, 40}, {77, 2, 200, 13, 9},
        {5, 5, 0, 255, 3}, {250, 1, 255, 0, 4}, {1, 1, 7, 9, 7},       {123, 3, 40, 40, 3},
    };
    for (const auto &c : cases) {
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 400; x++) vram[y][x] = 0;
        gr_set_draw_area(37, 0, 1023, 511);
        const int x = 20, y = 4;
        gr_draw_textured_rect_scaled(x, y, c[0], c[1], c[2], 3, c[3], c[4], 0, 0, 2 << 7 | 8);
        for (int i = 0; i < c[1]; i++)
            for (int j = 0; j < c[0]; j++) {
                const int u = (c[2] + j * (c[3] - c[2]) / c[0]) & 255, v = (3 + i * (c[4] - 3) / c[1]) & 255;
                const uint16_t want = x + j < 37 ? 0 : uint16_t(1 + u + 256 * (v & 63));
                ASSERT_EQ(vram[y + i][x + j], want)
                    << c[0] << "x" << c[1] << " u " << c[2] << ".." << c[3] << " at " << j << "," << i;
            }
    }
}

// A line drawn inside a draw area, reaching past it and past VRAM's edges, is
// the same line drawn whole, cut to the area: lines every way across the
// area, beginning and ending inside or outside it, flat and shaded, blended
// in every mode. The whole lines are drawn moved into VRAM and with a mask
// check over a destination without mask bits, which takes the pixel-by-pixel
// path; the cut lines take the one that writes rows straight.
TEST_F(Raster, ClippedLinesAreTheWholeLinesCut) {
    uint32_t seed = 4242;
    const auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(n));
    };
    struct Line {
        int x0, y0, x1, y1;
        uint16_t c0, c1;
        bool shaded;
    };
    // Scene coordinates: x -300..699, y -150..329; moved by (310, 160) they
    // lie inside VRAM.
    constexpr int kMoveX = 310, kMoveY = 160;
    std::vector<Line> lines;
    for (int k = 0; k < 160; k++) {
        Line l{next(1000) - 300,       next(480) - 150,        next(1000) - 300, next(480) - 150,
               uint16_t(next(0x8000)), uint16_t(next(0x8000)), k % 2 == 0};
        if (k % 8 == 1) l.y1 = l.y0;                                             // flat rows
        if (k % 8 == 3) l.x1 = l.x0;                                             // columns
        if (k % 8 == 5) l.y1 = std::clamp(l.y0 + (l.x1 - l.x0) / 2, -150, 329);  // steep or shallow
        if (k % 16 == 7) l.x1 = l.x0, l.y1 = l.y0;                               // one point
        lines.push_back(l);
    }
    lines.push_back({-300, -150, 699, 329, 0x001F, 0x7C00, true});  // corner to corner through everything
    lines.push_back({699, 0, -300, 0, 0x7FFF, 0, true});            // along VRAM's top row, backwards
    lines.push_back({0, 329, 0, -150, 0x03E0, 0x7C1F, true});       // along its left column, upwards
    const auto backdrop = [](int x, int y) { return uint16_t((x * 29 + y * 17) & 0x7FFF); };
    const auto draw = [&](int semi, int move_x, int move_y, bool per_pixel) {
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 1024; x++) vram[y][x] = backdrop(x - move_x, y - move_y);
        gr_set_semi_transparency(semi >= 0, std::max(semi, 0));
        gr_set_mask_bits(0, per_pixel);
        for (const Line &l : lines) {
            if (l.shaded)
                gr_draw_shaded_line(l.x0 + move_x, l.y0 + move_y, l.c0, l.x1 + move_x, l.y1 + move_y, l.c1);
            else
                gr_draw_line(l.x0 + move_x, l.y0 + move_y, l.x1 + move_x, l.y1 + move_y, l.c0);
        }
    };
    const int areas[][4] = {{0, 0, 1023, 511},     {0, 0, 319, 239}, {100, 40, 260, 200},
                            {500, 300, 1023, 511}, {37, 0, 37, 511}, {0, 120, 1023, 120}};
    for (int semi : {-1, 0, 1, 2, 3}) {
        gr_set_draw_area(0, 0, 1023, 511);
        draw(semi, kMoveX, kMoveY, true);
        std::vector<uint16_t> whole(&vram[0][0], &vram[0][0] + 512 * 1024);
        size_t drawn = 0;
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 1024; x++) drawn += whole[y * 1024 + x] != backdrop(x - kMoveX, y - kMoveY);
        EXPECT_GT(drawn, 30000u) << "semi " << semi;
        for (const auto &a : areas) {
            gr_set_draw_area(a[0], a[1], a[2], a[3]);
            draw(semi, 0, 0, false);
            for (int y = 0; y < 512; y++)
                for (int x = 0; x < 1024; x++) {
                    const bool inside = x >= a[0] && x <= a[2] && y >= a[1] && y <= a[3] && x < 700 && y < 330;
                    const uint16_t want = inside ? whole[(y + kMoveY) * 1024 + x + kMoveX] : backdrop(x, y);
                    ASSERT_EQ(vram[y][x], want) << "semi " << semi << " area " << a[0] << "," << a[1] << "-" << a[2]
                                                << "," << a[3] << " at " << x << "," << y;
                }
        }
    }
}

// Shaded lines far longer than the GPU draws (it stops at 1023 steps) keep
// the truncated quotient at every point, up to their last: lines whose
// visible part is the end of 65,535 to 16 million steps.
TEST_F(Raster, LongShadedLinesKeepTheTruncatedQuotient) {
    const uint16_t c0 = 0x7C1F, c1 = 0x03E0 | 9;  // each channel rising or falling from its far end
    for (const int n : {65535, 65536, 1000003, (1 << 24) + 7}) {
        const int y = 100, x1 = 1000, x0 = x1 - n;
        gr_draw_shaded_line(x0, y, c0, x1, y, c1);
        for (int x = 0; x <= x1; x++) {
            const int64_t k = x - x0;
            uint16_t want = 0;
            for (int ch = 0; ch < 3; ch++) {
                const int a = (c0 >> (5 * ch)) & 31, b = (c1 >> (5 * ch)) & 31;
                want |= uint16_t((a + k * (b - a) / n) << (5 * ch));
            }
            ASSERT_EQ(vram[y][x], want) << n << " steps, point " << k;
        }
    }
}

// A stretched rectangle drawn at its texture's own size samples texel u0 + j
// at column j, as a sprite does, and writes it the same way: every page
// depth, modulated and raw, every blend mode and mask rule, over transparent,
// blending and plain texels and a destination with and without mask bits,
// with the draw area cutting its first columns and its last rows.
TEST_F(Raster, StretchedRectanglesAtTheirOwnSizeAreSprites) {
    random_page_and_clut(2024);
    const auto backdrop = backdrop_with_masks;
    const auto draw = [&](int depth, bool raw, int semi, int mask, bool stretched) {
        backdrop_and_rules(semi, mask, raw);
        const uint16_t page = uint16_t(depth << 7 | 4);
        const int x = 5, y = 262, w = 230, h = 130, u = 17, v = 40;
        if (stretched)
            gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + w, v + h, 0, 500, page);
        else
            gr_draw_textured_rect(x, y, w, h, u, v, 0, 500, page);
        std::vector<uint16_t> out;
        for (int y = 260; y < 400; y++) out.insert(out.end(), &vram[y][0], &vram[y][256]);
        return out;
    };
    for (int depth : {0, 1, 2})
        for (bool raw : {false, true})
            for (int semi : {-1, 0, 1, 2, 3})
                for (int mask : {0, 1, 2, 3}) {
                    const std::vector<uint16_t> sprite = draw(depth, raw, semi, mask, false);
                    const std::vector<uint16_t> stretched = draw(depth, raw, semi, mask, true);
                    const auto d = std::mismatch(sprite.begin(), sprite.end(), stretched.begin());
                    ASSERT_TRUE(d.first == sprite.end())
                        << "depth " << depth << " raw " << raw << " semi " << semi << " mask " << mask << " at "
                        << (d.first - sprite.begin()) % 256 << "," << 260 + (d.first - sprite.begin()) / 256 << ": "
                        << *d.first << " as a sprite, " << *d.second << " stretched";
                    size_t drawn = 0;
                    for (size_t i = 0; i < stretched.size(); i++)
                        drawn += stretched[i] != backdrop(int(i % 256), 260 + int(i / 256));
                    EXPECT_GT(drawn, 4000u) << "depth " << depth << " raw " << raw << " semi " << semi;
                }
}

// Gouraud rows in vectors (SSE2, and AVX2 where the processor has it) give
// each pixel the colour of sw_gouraud_pixel: channels rising, falling, level
// and leaving 0..31, over spans of one pixel to the widest, filled from
// anywhere inside to anywhere after.
TEST_F(Raster, GouraudRowColoursMatchPixelByPixel) {
    uint32_t seed = 5150;
    const auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(n));
    };
    const bool avx2 = g_sw_avx2;
    for (int k = 0; k < 600; k++) {
        const int width = k % 3 == 0 ? 1 + next(8) : 1 + next(1023);
        GouraudSpan g{next(200), float(width), {}, {}};
        for (int ch = 0; ch < 3; ch++) {
            g.base[ch] = k % 7 == 0 ? next(50) - 10 : next(32);
            const int end = k % 7 == 1 ? next(50) - 10 : next(32);
            g.delta[ch] = k % 5 == 0 ? float(end - g.base[ch]) + float(next(100)) / 100.0f : float(end - g.base[ch]);
        }
        if (k % 11 == 0) g.delta[0] = g.delta[1] = g.delta[2] = 0;
        const int x = g.xl + next(width), x_end = x + 1 + next(g.xl + width - x);
        for (bool wide : {false, avx2}) {
            std::vector<uint16_t> out(size_t(x_end - x) + 16, 0xDEAD);
            g_sw_avx2 = wide;
            sw_gouraud_fill(out.data(), x, x_end, g);
            g_sw_avx2 = avx2;
            for (int i = 0; i < x_end - x; i++)
                ASSERT_EQ(out[size_t(i)], sw_gouraud_pixel(g, x + i))
                    << "span " << k << " avx2 " << wide << " pixel " << i << " of " << x_end - x;
            EXPECT_EQ(out[size_t(x_end - x)], 0xDEAD) << "span " << k << ": nothing past the end";
        }
    }
}

// Flat and Gouraud rows written in vectors (SSE2, and AVX2 where the
// processor has it) by the blend and mask rules, against those rules applied
// pixel by pixel to the colours the same draw puts down plainly: flat
// triangles and rectangles of a colour with and without bit 15 and Gouraud
// triangles, every blend mode and mask rule, over a destination with and
// without mask bits.
TEST_F(Raster, UntexturedRowsInVectorsMatchPixelByPixel) {
    const auto draw = [](int kind) {
        switch (kind) {
            case 0: gr_draw_flat_triangle(3, 262, 250, 270, 20, 398, 0x1234); break;
            case 1: gr_draw_flat_triangle(3, 262, 250, 270, 20, 398, 0xC0DE); break;
            case 2: gr_draw_flat_rect(5, 270, 240, 100, 0x0421); break;
            case 3: gr_draw_flat_rect(7, 263, 211, 7, 0xFFFF); break;
            default: gr_draw_gouraud_triangle(3, 262, 0x001F, 250, 270, 0x7FE0, 20, 398, 0x4210); break;
        }
    };
    const auto capture = [] {
        std::vector<uint16_t> out;
        for (int y = 260; y < 400; y++) out.insert(out.end(), &vram[y][0], &vram[y][256]);
        return out;
    };
    const auto fill = [](const std::function<uint16_t(int, int)> &at) {
        for (int y = 260; y < 400; y++)
            for (int x = 0; x < 256; x++) vram[y][x] = at(x, y);
    };
    const auto backdrop = backdrop_with_masks;
    const bool avx2 = g_sw_avx2;
    for (int kind = 0; kind < 5; kind++) {
        // The colours put down plainly, and where: a pixel is covered when it
        // comes out the same over two backdrops that differ everywhere.
        gr_set_semi_transparency(0, 0);
        gr_set_mask_bits(0, 0);
        fill([](int, int) { return uint16_t(0); });
        draw(kind);
        const std::vector<uint16_t> over_zero = capture();
        fill([](int, int) { return uint16_t(0xFFFF); });
        draw(kind);
        const std::vector<uint16_t> colours = capture();
        for (bool wide : {false, avx2})
            for (int semi : {-1, 0, 1, 2, 3})
                for (int mask : {0, 1, 2, 3}) {
                    gr_set_semi_transparency(semi >= 0, std::max(semi, 0));
                    gr_set_mask_bits(mask & 1, mask >> 1);
                    fill(backdrop);
                    g_sw_avx2 = wide;
                    draw(kind);
                    g_sw_avx2 = avx2;
                    const std::vector<uint16_t> got = capture();
                    for (size_t i = 0; i < got.size(); i++) {
                        const uint16_t d = backdrop(int(i % 256), 260 + int(i / 256));
                        uint16_t want = d;
                        if (colours[i] == over_zero[i] && !((mask >> 1) && (d & 0x8000))) {
                            want = semi >= 0 ? sw_blend(d, colours[i]) : colours[i];
                            if (mask & 1) want |= 0x8000;
                        }
                        ASSERT_EQ(got[i], want) << "kind " << kind << " avx2 " << wide << " semi " << semi << " mask "
                                                << mask << " at " << i % 256 << "," << 260 + i / 256;
                    }
                }
    }
}
