// Primitives and batching on the GL copy against the software rasterizer.
// Rectangles (sprites) are exact at every scale. Triangles and lines follow
// GL's rasterisation rules, so their edges may differ from the console's:
// the budget is stated per test as differing pixels and the largest channel
// difference (in 5-bit steps) among pixels both sides drew.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "gpu/opengl/gl_renderer_batch.h"
#include "tests/gl/gl_test_support.h"

namespace {

struct DiffStats {
    int words = 0;        // words that differ at all
    int max_channel = 0;  // largest 5-bit channel difference among them
    int mask = 0;         // words whose mask bit differs
};

// `far` counts words with a channel more than `near` steps apart.
DiffStats diff(const Vram &a, const Vram &b, int near = 31, int *far = nullptr) {
    DiffStats d;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i] == b[i]) continue;
        d.words++;
        if ((a[i] ^ b[i]) & 0x8000) d.mask++;
        int m = 0;
        for (int s = 0; s < 15; s += 5) m = std::max(m, std::abs(((a[i] >> s) & 31) - ((b[i] >> s) & 31)));
        d.max_channel = std::max(d.max_channel, m);
        if (far && m > near) (*far)++;
    }
    return d;
}

// Texture pages: x 640 (page 10), y 256, so drawing in rows 0..255 never
// samples what it draws. CLUTs on row 500.
constexpr uint16_t PAGE = 10 | 1 << 4;
constexpr uint16_t PAGE4 = PAGE, PAGE8 = PAGE | 1 << 7, PAGE15 = PAGE | 2 << 7;
constexpr uint16_t CLUT_X = 0, CLUT_Y = 500;

// A VRAM with a patterned drawing region and textures elsewhere; texels carry
// the mask bit (which also selects semi-transparency) every `mask_every`.
Vram scene_vram(uint32_t seed, int mask_every = 1 << 30) {
    Vram v = pattern_vram(seed, mask_every);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 512; x++) v[y * 1024 + x] = (uint16_t)((x * 7 + y * 3) & 0x7FFF);
    // A few transparent (0) and black-with-mask (0x8000) texels and CLUT entries.
    for (int i = 0; i < 40; i++) v[(256 + i * 5) * 1024 + 640 + i * 3] = 0;
    v[CLUT_Y * 1024 + 3] = 0;
    return v;
}

}  // namespace

class GlPrimTest : public GlTest {
protected:
    DiffStats run(const Vram &initial, const Ops &ops, int scale = 1, int near = 31, int *far = nullptr) {
        vram = initial;
        EXPECT_TRUE(start(scale));
        ops(gb);
        Vram gl = gl_packed();
        Vram want = oracle(initial, ops);
        gl_renderer_shutdown();
        return diff(gl, want, near, far);
    }
};

class GlSpriteTest : public GlPrimTest, public ::testing::WithParamInterface<int> {};

TEST_P(GlSpriteTest, OpaqueSpritesOfEveryDepthAreExact) {
    DiffStats d = run(
        scene_vram(21),
        [](const GpuBackend *b) {
            b->set_draw_area(0, 0, 511, 255);
            b->set_color_modulation(128, 128, 128, 0);
            b->draw_textured_rect(10, 10, 64, 40, 0, 0, CLUT_X, CLUT_Y, PAGE4);
            b->draw_textured_rect(100, 10, 50, 60, 17, 33, CLUT_X, CLUT_Y, PAGE8);
            b->draw_textured_rect(200, 10, 90, 70, 100, 9, CLUT_X, CLUT_Y, PAGE15);
            b->set_color_modulation(200, 64, 100, 0);  // modulated
            b->draw_textured_rect(10, 120, 80, 30, 5, 5, CLUT_X, CLUT_Y, PAGE15);
            b->set_color_modulation(200, 64, 100, 1);  // raw
            b->draw_textured_rect(100, 120, 80, 30, 5, 5, CLUT_X, CLUT_Y, PAGE8);
            b->set_color_modulation(128, 128, 128, 0);
            b->set_texture_window(0x3 | 0x3 << 5 | 0x1 << 10 | 0x2 << 15);  // 8 x 8 repeat
            b->draw_textured_rect(200, 120, 100, 60, 0, 0, CLUT_X, CLUT_Y, PAGE15);
            b->set_texture_window(0);
            b->draw_textured_rect(510, 250, 10, 10, 0, 0, CLUT_X, CLUT_Y, PAGE15);  // cut by the area
        },
        GetParam());
    EXPECT_EQ(d.words, 0) << "max channel " << d.max_channel;
}

TEST_P(GlSpriteTest, MaskBitsOnSprites) {
    DiffStats d = run(
        scene_vram(22),
        [](const GpuBackend *b) {
            b->set_draw_area(0, 0, 511, 255);
            b->set_mask_bits(1, 0);
            b->draw_textured_rect(20, 20, 60, 60, 0, 0, CLUT_X, CLUT_Y, PAGE15);
            b->set_mask_bits(0, 1);  // the sprite above now blocks
            b->draw_textured_rect(40, 40, 80, 80, 30, 40, CLUT_X, CLUT_Y, PAGE8);
            b->draw_flat_rect(0, 0, 200, 30, 0x1234);
            b->set_mask_bits(0, 0);
            b->draw_textured_rect(300, 20, 60, 60, 0, 0, CLUT_X, CLUT_Y, PAGE15);  // texel masks
            b->set_mask_bits(0, 1);                                                // stale stencil is rebuilt here
            b->draw_flat_rect(280, 0, 120, 120, 0x03E0);
        },
        GetParam());
    EXPECT_EQ(d.words, 0) << "max channel " << d.max_channel;
}

INSTANTIATE_TEST_SUITE_P(Scales, GlSpriteTest, ::testing::Values(1, 2, 3, 4));

// Semi-transparency applies to texels with bit 15. The software rasterizer
// writes textured pixels with bit 15 clear; the GL path keeps the texel's bit
// (as the console does), so mask bits are compared in their own test.
TEST_F(GlPrimTest, SemiTransparentSpritesAndRectanglesInAllFourModes) {
    for (int check = 0; check <= 1; check++) {
        DiffStats d = run(scene_vram(23, 3), [&](const GpuBackend *b) {
            b->set_draw_area(0, 0, 511, 255);
            b->set_mask_bits(0, check);
            for (int mode = 0; mode < 4; mode++) {
                b->set_semi_transparency(1, mode);
                b->draw_textured_rect(10 + mode * 110, 10, 100, 50, 0, 0, CLUT_X, CLUT_Y, PAGE15);
                b->draw_textured_rect(10 + mode * 110, 70, 100, 50, 0, 0, CLUT_X, CLUT_Y, PAGE4);
                b->draw_flat_rect(10 + mode * 110, 130, 100, 50, 0x5AD6);
            }
            b->set_semi_transparency(0, 0);
        });
        // Blending runs on 8-bit channels: at most one 5-bit step apart.
        EXPECT_LE(d.max_channel, 1) << "check " << check;
    }
}

struct PrimCase {
    const char *name;
    Ops op;
    int far_budget;  // words more than two 5-bit steps apart
};

TEST_F(GlPrimTest, TrianglesAndLinesWithinTheirBudget) {
    const PrimCase cases[] = {
        {"flat triangle", [](const GpuBackend *b) { b->draw_flat_triangle(10, 10, 200, 30, 60, 200, 0x7C00); }, 40},
        {"gouraud triangle",
         [](const GpuBackend *b) { b->draw_gouraud_triangle(250, 10, 0x001F, 500, 60, 0x03E0, 300, 240, 0x7C00); },
         100},
        {"textured triangle",
         [](const GpuBackend *b) {
             b->draw_textured_triangle(20, 150, 0, 0, 120, 150, 100, 0, 20, 250, 0, 100, CLUT_X, CLUT_Y, PAGE15);
         },
         400},
        {"shaded textured triangle",
         [](const GpuBackend *b) {
             b->draw_shaded_textured_triangle(150, 150, 0, 0, 0x808080, 250, 160, 90, 10, 0x8080FF, 160, 250, 10, 90,
                                              0x40FF40, CLUT_X, CLUT_Y, PAGE8, 0);
         },
         1000},
        {"line", [](const GpuBackend *b) { b->draw_line(300, 100, 480, 140, 0x7FFF); }, 4},
        {"shaded line", [](const GpuBackend *b) { b->draw_shaded_line(300, 200, 0x001F, 480, 180, 0x7C00); }, 4},
    };
    for (const PrimCase &c : cases) {
        int far = 0;
        DiffStats d = run(
            scene_vram(24),
            [&](const GpuBackend *b) {
                b->set_draw_area(0, 0, 511, 255);
                b->set_color_modulation(128, 128, 128, 0);
                c.op(b);
            },
            1, 2, &far);
        EXPECT_LE(far, c.far_budget) << c.name;
        EXPECT_EQ(d.mask, 0) << c.name;
    }
}

TEST_F(GlPrimTest, TransparentAndMaskedBlackTexels) {
    Vram initial = scene_vram(25);
    // A 15-bit texture row: 0x0000 is skipped, 0x8000 is drawn.
    for (int x = 0; x < 8; x++) initial[256 * 1024 + 640 + x] = (x & 1) ? 0x8000 : 0x0000;
    vram = initial;
    ASSERT_TRUE(start());
    gb->set_draw_area(0, 0, 511, 255);
    gb->set_color_modulation(128, 128, 128, 0);
    gb->draw_textured_rect(0, 0, 8, 1, 0, 0, CLUT_X, CLUT_Y, PAGE15);
    Vram gl = gl_packed();
    for (int x = 0; x < 8; x++) EXPECT_EQ(gl[x], (x & 1) ? 0x8000 : initial[x]) << x;
}

TEST_F(GlPrimTest, BatchesBreakOnTheirKeysAndWhenFull) {
    vram = scene_vram(26);
    ASSERT_TRUE(start());
    gb->set_draw_area(0, 0, 511, 255);
    const uint64_t flushes = glr.batch.total;
    for (int i = 0; i < 2730; i++)
        gb->draw_textured_triangle(0, 0, 0, 0, 4, 0, 4, 0, 0, 4, 0, 4, CLUT_X, CLUT_Y, PAGE15);
    EXPECT_EQ(glr.batch.tb_n, 8190);
    EXPECT_EQ(glr.batch.total, flushes);
    const uint64_t full = glr.batch.reason[6];
    gb->draw_textured_triangle(0, 0, 0, 0, 4, 0, 4, 0, 0, 4, 0, 4, CLUT_X, CLUT_Y, PAGE15);
    EXPECT_EQ(glr.batch.reason[6], full + 1);
    EXPECT_EQ(glr.batch.tb_n, 3);
    const uint64_t filter = glr.batch.reason[3];
    gb->set_texture_filter(1);
    gb->draw_textured_triangle(0, 0, 0, 0, 4, 0, 4, 0, 0, 4, 0, 4, CLUT_X, CLUT_Y, PAGE15);
    EXPECT_EQ(glr.batch.reason[3], filter + 1);
    gb->set_texture_filter(0);
    // A semi-transparent primitive forms a batch of its own.
    gb->set_semi_transparency(1, 1);
    const uint64_t before = glr.batch.total;
    gb->draw_textured_triangle(0, 0, 0, 0, 4, 0, 4, 0, 0, 4, 0, 4, CLUT_X, CLUT_Y, PAGE15);
    EXPECT_EQ(glr.batch.tb_n, 0);
    EXPECT_EQ(glr.batch.total, before + 2);
    gb->set_semi_transparency(0, 0);
    // A flat primitive flushes the textured batch; set_draw_area flushes both.
    gb->draw_textured_triangle(0, 0, 0, 0, 4, 0, 4, 0, 0, 4, 0, 4, CLUT_X, CLUT_Y, PAGE15);
    gb->draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);
    EXPECT_EQ(glr.batch.tb_n, 0);
    EXPECT_EQ(glr.batch.fb_n, 3);
    gb->set_draw_area(0, 0, 1023, 511);
    EXPECT_EQ(glr.batch.fb_n, 0);
    // The flat batch breaks on its semi mode and mask-set switch.
    gb->draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);
    gb->draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);
    EXPECT_EQ(glr.batch.fb_n, 6);
    gb->set_semi_transparency(1, 0);
    gb->draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);
    EXPECT_EQ(glr.batch.fb_n, 3);
    gb->set_mask_bits(1, 0);
    gb->draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);
    EXPECT_EQ(glr.batch.fb_n, 3);
    gb->set_semi_transparency(0, 0);
    gb->set_mask_bits(0, 0);
    uint64_t out[8];
    EXPECT_EQ(gl_renderer_batch_diag(out), (int)glr.batch.total);
    EXPECT_EQ(out[7], glr.batch.reason[6]);
    double share = -1;
    EXPECT_EQ(gl_renderer_perf_prim_split(&share), glr.batch.scene_prims);
    EXPECT_GT(share, 0.9) << "nearly all were textured triangles";
    EXPECT_LT(share, 1.0);
}

TEST_F(GlPrimTest, DualRasterDrawsBothCopies) {
    gl_renderer_set_cpu_auth_dual(1);
    const Vram initial = scene_vram(27);
    vram = initial;
    ASSERT_TRUE(start());
    auto ops = [](const GpuBackend *b) {
        b->set_draw_area(0, 0, 511, 255);
        b->draw_textured_rect(10, 10, 64, 40, 0, 0, CLUT_X, CLUT_Y, PAGE8);
        b->draw_flat_rect(100, 100, 30, 30, 0x7FFF);
    };
    ops(gb);
    Vram want = oracle(initial, ops);
    gb->init(vram.data());  // the twin back on the backend's VRAM
    EXPECT_TRUE(vram == want) << "CPU copy: " << first_diff(vram, want);
    Vram gl = gl_packed();
    EXPECT_TRUE(gl == want) << "GL copy: " << first_diff(gl, want);
    int dirty = 1;
    gl_renderer_diag(&dirty, nullptr, nullptr, nullptr);
    EXPECT_EQ(dirty, 0);
}

// Textured pixels keep their texel's mask bit; once checking is on (and the
// stencil rebuilt from alpha) those pixels block later drawing.
TEST_F(GlPrimTest, TexelMaskBitsReachAlphaAndBlockOnceCheckingIsOn) {
    Vram initial = scene_vram(28);
    for (int x = 0; x < 16; x++)
        initial[256 * 1024 + 640 + x] = (uint16_t)(0x0421 * (x + 1) | (x % 3 == 0 ? 0x8000 : 0));
    vram = initial;
    ASSERT_TRUE(start(2));
    gb->set_draw_area(0, 0, 511, 255);
    gb->set_color_modulation(128, 128, 128, 1);
    gb->draw_textured_rect(0, 0, 16, 1, 0, 0, CLUT_X, CLUT_Y, PAGE15);
    gb->draw_flat_rect(100, 100, 4, 4, 0x1F);  // flushes the textured batch
    EXPECT_EQ(glr.draw.stencil_valid, 0);
    gb->set_mask_bits(0, 1);
    EXPECT_EQ(glr.draw.stencil_valid, 1);
    gb->draw_flat_rect(0, 0, 16, 1, 0x7C00);
    Vram gl = gl_packed();
    for (int x = 0; x < 16; x++) {
        uint16_t texel = initial[256 * 1024 + 640 + x];
        EXPECT_EQ(gl[x], (texel & 0x8000) ? texel : 0x7C00) << x;
    }
}

// Drawing into a texture page and then sampling it: the packed texture is
// brought up to date before the textured primitive reads it.
TEST_F(GlPrimTest, SamplingFreshlyDrawnTexelsPacksFirst) {
    DiffStats d = run(scene_vram(29), [](const GpuBackend *b) {
        b->set_draw_area(0, 0, 1023, 511);
        b->draw_flat_rect(640, 256, 32, 32, 0x7C1F);
        b->fill_rect(672, 256, 16, 16, 0x03E0);
        b->copy_rect(0, 0, 688, 256, 16, 16);
        b->set_color_modulation(128, 128, 128, 0);
        b->draw_textured_rect(0, 300, 64, 32, 0, 0, CLUT_X, CLUT_Y, PAGE15);
        b->draw_flat_rect(0, 500, 16, 1, 0x0001);  // the CLUT row of a 4-bit page
        b->draw_textured_rect(100, 300, 64, 32, 0, 0, CLUT_X, CLUT_Y, PAGE4);
    });
    EXPECT_EQ(d.words, 0) << "max channel " << d.max_channel;
}

TEST_F(GlPrimTest, WindowBilinearPerspectiveAndScalesWithinTheirBudget) {
    struct Case {
        const char *name;
        int scale;
        Ops op;
        int far_budget;
    };
    auto tri = [](const GpuBackend *b) {
        b->draw_textured_triangle(20, 20, 0, 0, 220, 30, 120, 10, 40, 200, 10, 120, CLUT_X, CLUT_Y, PAGE8);
    };
    const Case cases[] = {
        {"window", 1,
         [&](const GpuBackend *b) {
             b->set_texture_window(0x7 | 0x7 << 5 | 0x2 << 10 | 0x5 << 15);
             tri(b);
         },
         6500},
        {"bilinear", 1,
         [&](const GpuBackend *b) {
             b->set_texture_filter(1);
             tri(b);
         },
         13000},
        {"perspective", 1,
         [&](const GpuBackend *b) {
             b->set_perspective_triangle(1, 1.0f, 0.5f, 0.25f);
             tri(b);
         },
         8500},
        {"precise", 1,
         [&](const GpuBackend *b) {
             b->set_precise_triangle(1, 20 << 16, 20 << 16, 220 << 16, 30 << 16, 40 << 16, 200 << 16);
             b->draw_flat_triangle(20, 20, 220, 30, 40, 200, 0x7FFF);
         },
         300},
        {"scale 2", 2, tri, 6500},
        {"scale 4", 4, tri, 6500},
    };
    for (const Case &c : cases) {
        int far = 0;
        DiffStats d = run(
            scene_vram(30),
            [&](const GpuBackend *b) {
                b->set_draw_area(0, 0, 511, 255);
                b->set_color_modulation(128, 128, 128, 0);
                c.op(b);
                b->set_texture_window(0);
                b->set_texture_filter(0);
            },
            c.scale, 2, &far);
        EXPECT_LE(far, c.far_budget) << c.name;
        EXPECT_EQ(d.mask, 0) << c.name;
    }
}
// The GL path picks, at each pixel, the texel of the affine mapping evaluated
// at the pixel's integer position (the software rasterizer's span stepping
// picks a neighbour on about a quarter of the pixels of a skewed mapping,
// hence the wide budgets above). Texels encode their own (u, v).
TEST_F(GlPrimTest, TexturedTrianglesPickTheAffineTexelAtEachPixel) {
    Vram init(1024 * 512, 0);
    for (int v = 0; v < 256; v++)
        for (int u = 0; u < 256; u++) init[(256 + v) * 1024 + 640 + u] = (uint16_t)((v & 0x3F) << 8 | u | 1 << 14);
    const double x0 = 20, y0 = 20, x1 = 220, y1 = 30, x2 = 40, y2 = 200;
    const double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    for (int scale : {1, 3}) {
        vram = init;
        ASSERT_TRUE(start(scale));
        gb->set_draw_area(0, 0, 511, 255);
        gb->set_color_modulation(128, 128, 128, 1);
        gb->draw_textured_triangle(20, 20, 0, 0, 220, 30, 120, 10, 40, 200, 10, 120, 0, 0, PAGE15);
        Vram gl = gl_packed();
        gl_renderer_shutdown();
        int drawn = 0, exact = 0;
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 512; x++) {
                uint16_t g = gl[y * 1024 + x];
                if (!(g & 0x4000)) continue;
                double a = ((x - x0) * (y2 - y0) - (x2 - x0) * (y - y0)) / det;
                double b = ((x1 - x0) * (y - y0) - (x - x0) * (y1 - y0)) / det;
                int u = (int)std::floor(a * 120 + b * 10), v = (int)std::floor(a * 10 + b * 120);
                drawn++;
                exact += (g & 0xFF) == u && ((g >> 8) & 0x3F) == (v & 0x3F);
            }
        EXPECT_GT(drawn, 17000) << "scale " << scale;
        EXPECT_GE(exact * 100, drawn * 97) << "scale " << scale << ": " << exact << " of " << drawn;
    }
}

TEST_F(GlPrimTest, LinesDrawBothEndPixels) {
    for (auto [x0, y0, x1, y1] :
         {std::array{300, 100, 480, 140}, {10, 10, 10, 60}, {50, 50, 20, 20}, {100, 200, 60, 190}, {7, 7, 7, 7}}) {
        DiffStats d = run(scene_vram(31), [&](const GpuBackend *b) {
            b->set_draw_area(0, 0, 511, 255);
            b->draw_line(x0, y0, x1, y1, 0x7FFF);
        });
        EXPECT_EQ(d.words, 0) << x0 << "," << y0 << " - " << x1 << "," << y1;
    }
}
