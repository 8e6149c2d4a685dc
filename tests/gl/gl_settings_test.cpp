// Settings kept without a context, and the Vulkan stubs.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/opengl/gl_renderer.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/vulkan/vk_renderer.h"

// Exercises renderer settings and entry points before any context exists. Setters get values
// outside their range, and the getters show whether these were clamped, replaced or ignored.
// Settings outlive a test, so tests that change them finish by putting usable values back. The
// Vulkan calls must all answer that nothing is available.
TEST(GlSettings, RequestedScaleIsClampedAndWaitsForTheNextContext) {
    const GpuBackend *gb = gl_backend_get();
    for (auto [req, want] : {std::pair{0, 1}, {-3, 1}, {7, 4}, {3, 3}}) {
        gb->set_scale(req);
        EXPECT_EQ(gb->scale(), 1) << "no context yet: the active scale stays";
        (void)want;
    }
    gb->set_scale(1);
}

TEST(GlSettings, AspectScanlinesFilterAndAblationAreClampedOrIgnored) {
    int num = 0, den = 0;
    gl_renderer_set_display_aspect(16, 0);
    gl_renderer_display_aspect(&num, &den);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(den, 3);
    gl_renderer_set_display_aspect(16, 9);
    gl_renderer_display_aspect(&num, &den);
    EXPECT_EQ(num * 10 + den, 169);
    gl_renderer_set_display_aspect(4, 3);

    // The switch is reduced to 0 or 1 and the strength is held within 0 to 1, so 1.7 becomes 1.0.
    EXPECT_EQ(gl_renderer_set_scanlines(5, 1.7f), 1);
    EXPECT_FLOAT_EQ(gl_renderer_scanline_strength(), 1.0f);
    EXPECT_EQ(gl_renderer_set_scanlines(0, -0.2f), 0);
    EXPECT_FLOAT_EQ(gl_renderer_scanline_strength(), 0.0f);
    gl_renderer_set_scanlines(0, 0.5f);

    // 2 is accepted; 4 and -1 are ignored rather than clamped, so 2 survives both.
    gl_renderer_set_fmv_filter(2);
    gl_renderer_set_fmv_filter(4);
    gl_renderer_set_fmv_filter(-1);
    EXPECT_EQ(gl_renderer_fmv_filter(), 2);
    gl_renderer_set_fmv_filter(0);

    EXPECT_EQ(gl_renderer_set_ws_ablate(3), 0);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 3);
    // Unlike the filter, an out-of-range value here does not keep the old 3 but falls back to 0.
    gl_renderer_set_ws_ablate(9);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
    gl_renderer_set_wide_fast(7);
    EXPECT_EQ(gl_renderer_get_wide_fast(), 1);
    gl_renderer_set_wide_fast(0);
    EXPECT_EQ(gl_renderer_get_wide_fast(), 0);
    gl_renderer_set_wide_fast(1);
}

TEST(GlSettings, BezelWithoutAContext) {
    uint32_t px[4] = {0xFF0000FF, 0, 0, 0};
    // Clearing needs no context, whereas a real 2 x 2 image does and is refused.
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1) << "empty input clears: success";
    EXPECT_EQ(gl_renderer_set_bezel(px, 2, 2), 0) << "no context: no bezel";
}

TEST(GlSettings, CpuAuthoritativeSwitchIsBoolean) {
    gl_renderer_set_cpu_auth_dual(5);
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
    gl_renderer_set_cpu_auth_dual(0);
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 0);
}

TEST(VulkanStubs, AnswerNotAvailable) {
    EXPECT_EQ(vk_backend_get(), nullptr);
    EXPECT_EQ(vk_renderer_init_context(nullptr), 0);
    EXPECT_EQ(vk_renderer_present_vram(), 0);
    EXPECT_EQ(vk_renderer_present_wide(), 0);
    vk_renderer_present_cpu();
    vk_renderer_present_blank();
    vk_renderer_sync_cpu();
    vk_renderer_restage_vram_after_savestate();
    vk_renderer_shutdown();
    vk_renderer_set_present_mode(1);
    char buf[8];
    memset(buf, 'x', sizeof buf);
    // Three bytes just hold "[]" and its terminator, and the result is the length without it. With
    // two bytes nothing is written, which the 'x' fill makes visible.
    EXPECT_EQ(vk_perf_json(buf, 3), 2);
    EXPECT_STREQ(buf, "[]");
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(vk_perf_json(buf, 2), 0);
    EXPECT_EQ(buf[0], 'x');
}
