// Fills, copies and the mask-bit stencil on the GL copy, against the software
// rasterizer (exact: both work on whole 15-bit words).
#include "gpu/opengl/gl_renderer_procs.h"
#include "tests/gl/gl_test_support.h"

class GlFillCopyTest : public GlTest, public ::testing::WithParamInterface<int> {
protected:
    // Runs ops on the GL backend over `initial` and on the oracle; the packed
    // GL copy and the CPU copy after a read must both equal the oracle.
    void expect_like_oracle(const Vram &initial, const Ops &ops) {
        vram = initial;
        ASSERT_TRUE(start(GetParam()));
        ops(gb);
        Vram gl = gl_packed();
        gb->vram_read(0, 0);
        Vram cpu = vram;
        Vram want = oracle(initial, ops);
        EXPECT_TRUE(gl == want) << "GL copy: " << first_diff(gl, want);
        EXPECT_TRUE(cpu == want) << "CPU copy: " << first_diff(cpu, want);
    }
};

TEST_P(GlFillCopyTest, FillsWrapAtTheRightAndBottomEdges) {
    expect_like_oracle(pattern_vram(11), [](const GpuBackend *b) {
        b->fill_rect(1000, 10, 100, 5, 0x7C1F);  // columns 1000..1023 and 0..75
        b->fill_rect(40, 500, 16, 20, 0x03FF);   // rows 500..511 and 0..7
        b->fill_rect(1020, 508, 8, 8, 0x1F);     // all four corners
        b->fill_rect(200, 200, 0, 8, 0x1F);      // empty
        b->set_mask_bits(1, 1);                  // fills ignore the mask bits
        b->fill_rect(300, 300, 50, 50, 0x5555);
    });
}

TEST_P(GlFillCopyTest, CopiesHonourTheMaskBits) {
    expect_like_oracle(pattern_vram(12, 3), [](const GpuBackend *b) {
        b->copy_rect(0, 0, 512, 256, 64, 32);  // plain copy
        b->set_mask_bits(1, 0);
        b->copy_rect(100, 100, 600, 100, 40, 40);  // destination gets the mask bit
        b->set_mask_bits(0, 1);
        b->copy_rect(200, 50, 300, 60, 70, 70);    // masked destination pixels stay
        b->copy_rect(300, 300, 305, 300, 50, 20);  // overlapping within the same rows
        b->set_mask_bits(1, 1);
        b->copy_rect(10, 400, 700, 400, 33, 17);
    });
}

INSTANTIATE_TEST_SUITE_P(Scales, GlFillCopyTest, ::testing::Values(1, 2, 3, 4));

TEST_F(GlTest, CopiesAreClippedAtTheEdgesNotWrapped) {
    vram = pattern_vram(13);
    const Vram initial = vram;
    ASSERT_TRUE(start());
    gb->copy_rect(1000, 10, 100, 200, 100, 4);  // source runs past column 1023
    gb->copy_rect(0, 500, 0, 20, 4, 30);        // source runs past row 511
    gb->copy_rect(-5, 0, 800, 300, 10, 1);      // negative source x becomes 0
    Vram gl = gl_packed();
    auto at = [](const Vram &v, int x, int y) { return v[y * 1024 + x]; };
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 24; x++) EXPECT_EQ(at(gl, 100 + x, 200 + y), at(initial, 1000 + x, 10 + y));
        EXPECT_EQ(at(gl, 124, 200 + y), at(initial, 124, 200 + y)) << "nothing wrapped in";
    }
    for (int y = 0; y < 12; y++) EXPECT_EQ(at(gl, 2, 20 + y), at(initial, 2, 500 + y));
    EXPECT_EQ(at(gl, 2, 32), at(initial, 2, 32));
    EXPECT_EQ(at(gl, 809, 300), at(initial, 9, 0));
}

// A stale stencil (as opaque textured drawing without mask-set leaves it) is
// rebuilt from alpha when mask checking turns on, and only then.
TEST_F(GlTest, StencilIsRebuiltLazilyWhenCheckingTurnsOn) {
    const Vram initial = pattern_vram(14, 2);
    vram = initial;
    ASSERT_TRUE(start(2));
    gl_renderer_flush_cpu_uploads();
    // Lose the stencil copy of the mask bits, as a textured batch would.
    gl_bind_hr_target(glr);
    gl.StencilMask(0xFF);
    gl.ClearStencil(0);
    gl.Clear(GL_STENCIL_BUFFER_BIT);
    gl_reset_draw_state();
    glr.draw.stencil_valid = 0;
    const uint64_t rebuilds = glr.draw.stencil_rebuilds;
    gb->set_mask_bits(0, 1);
    EXPECT_EQ(glr.draw.stencil_rebuilds, rebuilds + 1);
    gb->set_mask_bits(0, 1);
    gb->set_mask_bits(1, 1);
    EXPECT_EQ(glr.draw.stencil_rebuilds, rebuilds + 1) << "checking was already on";
    gb->set_mask_bits(0, 0);
    gb->set_mask_bits(0, 1);
    EXPECT_EQ(glr.draw.stencil_rebuilds, rebuilds + 1) << "the stencil is valid again";
    gb->copy_rect(0, 0, 400, 200, 128, 64);
    Vram want = oracle(initial, [](const GpuBackend *b) {
        b->set_mask_bits(0, 1);
        b->copy_rect(0, 0, 400, 200, 128, 64);
    });
    Vram gl = gl_packed();
    EXPECT_TRUE(gl == want) << first_diff(gl, want);
}
