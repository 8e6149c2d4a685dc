// Context creation, pipeline failure, shutdown and the settings a context applies.
#include "tests/gl/gl_test_support.h"

// Brings GL contexts up and down on the fixture's surface and checks what is logged, what is left
// allocated and which settings take hold. The order is gb->init() with the CPU array, then
// gl_renderer_init_context(), which returns 1 with a working pipeline and 0 after a failure;
// start() is used where the log does not matter. Scale, swap interval and dual-raster mode can be
// chosen beforehand and are picked up when the context is made. The egl object hides entry points
// and records contexts and intervals.
TEST_F(GlTest, ContextCreationLogsTheVersionAndThePipeline) {
    gb->init(vram.data());
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_init_context(&surface), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("psxtovrel: OpenGL context created ("), std::string::npos) << out;
    EXPECT_NE(out.find("psxtovrel: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, "
                       "texture window, GPU copy/upload)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(gl_renderer_raster_ok(), 1);
    EXPECT_EQ(gb->scale(), 1);
}

TEST_F(GlTest, DualRasterNamesItselfInTheReadyLine) {
    gb->init(vram.data());
    // The scale has to be requested before the context exists. The expected line shows 2x beside
    // SW@1x: only the GL image is enlarged.
    gb->set_scale(2);
    gl_renderer_set_cpu_auth_dual(1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_init_context(&surface), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("psxtovrel: GL GPU pipeline ready (dual-raster, internal scale 2x, SW@1x "
                       "authority, no FBO readback)\n"),
              std::string::npos)
        << out;
}

TEST_F(GlTest, AMissingEntryPointFallsBackAndFreesTheConversionBuffer) {
    for (const char *name : {"glBindFragDataLocationIndexed", "glBlitFramebuffer", "glClear"}) {
        // Assigning replaces the previous name, so exactly one entry point is missing in each
        // pass, and each pass also shows that a failed attempt does not block another try.
        egl.hidden = {name};
        gb->init(vram.data());
        testing::internal::CaptureStdout();
        EXPECT_EQ(gl_renderer_init_context(&surface), 0) << name;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("psxtovrel: GL pipeline init failed \u2014 falling back to software "
                           "renderer\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(gl_renderer_raster_ok(), 0);
        EXPECT_EQ(glr.cx.ctx, nullptr);
        EXPECT_EQ(glr.cx.conv, nullptr);
    }
    // Without a pipeline every drawing operation is the software twin's.
    gb->fill_rect(0, 0, 4, 4, 0x1234);
    // The word is in the CPU array at once, without a read through gb, which tells software
    // drawing from a GL fill.
    EXPECT_EQ(vram[0], 0x1234);
    EXPECT_EQ(gb->vram_read(3, 3), 0x1234);
    egl.hidden.clear();
}

TEST_F(GlTest, AFailingContextOrMakeCurrentIsReported) {
    // A copy with one callback replaced, so the fixture's own surface keeps working.
    GlSurface no_ctx = surface;
    no_ctx.create_context = [](void *) -> void * { return nullptr; };
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_init_context(&no_ctx), 0);
    // Comparing the whole output also proves that no second message, such as the pipeline fallback
    // line, follows.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "psxtovrel: GL context creation failed (EGL error)\n");
    GlSurface no_current = surface;
    no_current.make_current = [](void *, void *) { return 0; };
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_init_context(&no_current), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "psxtovrel: MakeCurrent failed (EGL error)\n");
    // Here a context had been created before it failed to become current, so the pointer must be
    // cleared again.
    EXPECT_EQ(glr.cx.ctx, nullptr);
    EXPECT_EQ(gl_renderer_raster_ok(), 0);
}

TEST_F(GlTest, AdaptiveVsyncRefusedEndsWithIntervalOne) {
    gl_renderer_set_swap_interval(-1);
    EXPECT_EQ(gl_renderer_swap_interval(), -1) << "kept until a context applies it";
    ASSERT_TRUE(start());
    // The stored -1 is refused when start() applies it, and the reported value becomes the
    // interval really in use.
    EXPECT_EQ(gl_renderer_swap_interval(), 1);
    EXPECT_EQ(egl.last_interval, 1);
    gl_renderer_set_swap_interval(-1);
    // With a live context the request is tried at once, and a refusal again ends at 1 instead of
    // keeping -1.
    EXPECT_EQ(gl_renderer_swap_interval(), 1);
    gl_renderer_set_swap_interval(0);
    EXPECT_EQ(egl.last_interval, 0);
}

TEST_F(GlTest, ScaleTakesEffectAtTheNextContext) {
    ASSERT_TRUE(start(3));
    EXPECT_EQ(gb->scale(), 3);
    // On a running context this is only a request; scale() keeps reporting the size the existing
    // images were made with.
    gb->set_scale(2);
    EXPECT_EQ(gb->scale(), 3);
    gl_renderer_shutdown();
    ASSERT_TRUE(start(2));
    EXPECT_EQ(gb->scale(), 2);
}

TEST_F(GlTest, BezelNeedsAContextAndEmptyInputClearsIt) {
    ASSERT_TRUE(start());
    uint32_t px[6] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0, 0, 0xFFFFFFFF};
    EXPECT_EQ(gl_renderer_set_bezel(px, 3, 2), 1);
    EXPECT_NE(glr.obj.bezel_tex, 0u);
    // Null pixels with a zero size remove the bezel and count as success; texture name 0 means
    // there is none.
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
    EXPECT_EQ(glr.obj.bezel_tex, 0u);
}

TEST_F(GlTest, ShutdownReadsBackAndANewContextStartsFromScratch) {
    vram = pattern_vram(7);
    ASSERT_TRUE(start(2));
    uint32_t bezel = 0xFFFFFFFF;
    gl_renderer_set_bezel(&bezel, 1, 1);
    const uint16_t before = vram[105 * 1024 + 105];
    gb->fill_rect(100, 100, 10, 10, 0x7C1F);
    // Looks at the array directly, because a read through gb would itself trigger the readback and
    // hide what shutdown does.
    EXPECT_EQ(vram[105 * 1024 + 105], before) << "the fill lives in the GL copy only";
    gl_renderer_shutdown();
    EXPECT_EQ(vram[105 * 1024 + 105], 0x7C1F) << "shutdown made the CPU copy current";
    // These names belonged to the old context, so they must be 0 before a new one is made.
    EXPECT_EQ(glr.obj.bezel_tex, 0u);
    EXPECT_EQ(glr.obj.hr_fbo, 0u);
    EXPECT_EQ(glr.cx.conv, nullptr);
    EXPECT_EQ(gl_renderer_raster_ok(), 0);
    ASSERT_TRUE(start(1));
    EXPECT_EQ(egl.contexts_made, 2);
    // The new context's copy starts as the whole CPU VRAM.
    EXPECT_TRUE(gl_packed() == vram);
}
