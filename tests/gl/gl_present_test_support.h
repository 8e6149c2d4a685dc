#pragma once
// Presenter tests: a pbuffer window, a host table the tests steer, and the
// window's pixels read back.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gpu/opengl/gl_renderer_present.h"
#include "gpu/opengl/gl_renderer_procs.h"
#include "tests/gl/gl_test_support.h"

// What the test host answers; reset for each test.
struct TestHost {
    int osd_needs = 0, vsync_owns = 0;
    std::vector<uint32_t> text;  // the text layer (0 wide: none)
    int text_w = 0, text_h = 0;
    std::string shot_path;  // pending screenshot ("" none)
    std::vector<int> shots_done;
    std::vector<float> weights;           // the schedule's presents of each interval
    std::function<void()> after_present;  // at latency mark 3
};
extern TestHost g_host;
const GlPresentHost *test_present_host();

class GlPresentTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        g_host = TestHost{};
        gl_renderer_set_present_host(test_present_host());
    }
    void TearDown() override {
        gl_renderer_set_present_host(nullptr);
        gl_renderer_set_interpolation_suspended(0);
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation(0, 60, 0, 60, 0);
        testing::internal::GetCapturedStdout();
        gl_renderer_set_scanlines(0, 0.5f);
        gl_renderer_set_fmv_filter(0);
        gl_renderer_set_display_aspect(4, 3);
        GlTest::TearDown();
    }
    // A context drawing into a window of w x h pixels.
    bool open_window(int w, int h, int scale = 1) {
        egl.window_w = w, egl.window_h = h;
        return start(scale);
    }
    // The window's pixels as RGB rows from the top.
    std::vector<uint8_t> window_rgb() {
        int w = egl.window_w, h = egl.window_h;
        std::vector<uint8_t> px((size_t)w * h * 3);
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
        std::vector<uint8_t> top((size_t)w * h * 3);
        for (int y = 0; y < h; y++)
            std::copy_n(&px[(size_t)(h - 1 - y) * w * 3], (size_t)w * 3, &top[(size_t)y * w * 3]);
        return top;
    }
    // One pixel (x, y from the top left) as 0xRRGGBB.
    uint32_t pixel(int x, int y) {
        uint8_t p[4] = {};
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.ReadPixels(x, egl.window_h - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
    }
};

// A VRAM word as the window shows it at 1:1 (0xRRGGBB).
inline uint32_t word_rgb(uint16_t w) {
    return (uint32_t)((w & 31) << 3) << 16 | (uint32_t)(((w >> 5) & 31) << 3) << 8 | ((w >> 10) & 31) << 3;
}
