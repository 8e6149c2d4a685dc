// The program's window surface: an SDL2 window on the offscreen (EGL) driver.
#include <gtest/gtest.h>

#include <cstdlib>

#include "frontend/present/gl_presenter.h"
#include "frontend/present/gl_surface_sdl.h"
#include "frontend/present/host_osd.h"
#include "frontend/present/present_hooks.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/processor/gpu_backend.h"
#include "tests/gl/egl_surface.h"
#include "tests/support/temp_dir.h"

// A hidden 320 x 240 OpenGL window with the backend initialised on a VRAM.
class GlSdlSurface : public ::testing::Test {
protected:
    SDL_Window *window = nullptr;
    psx_test::ScopedEnv video_driver_{"SDL_VIDEODRIVER", "offscreen"};

    void SetUp() override {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            if (gl_required()) FAIL() << "PSX_REQUIRE_GL is set, but there is no SDL video: " << SDL_GetError();
            GTEST_SKIP() << "no SDL video: " << SDL_GetError();
        }
        gl_surface_sdl_request_attributes();
        window = SDL_CreateWindow("gl", 0, 0, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) {
            if (gl_required()) FAIL() << "PSX_REQUIRE_GL is set, but there is no OpenGL window: " << SDL_GetError();
            GTEST_SKIP() << "no OpenGL window: " << SDL_GetError();
        }
        static uint16_t vram[1024 * 512];
        gl_backend_get()->init(vram);
    }

    void TearDown() override {
        gl_renderer_set_present_host(nullptr);
        gl_renderer_shutdown();
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

TEST_F(GlSdlSurface, ContextAndPipelineComeUpOnAnSdlWindow) {
    GlSurface s = gl_surface_sdl(window);
    testing::internal::CaptureStdout();
    int ok = gl_renderer_init_context(&s);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, 1) << out;
    int pw = 0, ph = 0;
    s.pixel_size(s.user, &pw, &ph);
    EXPECT_EQ(pw, 320);
    EXPECT_EQ(ph, 240);
}

// The program's presenter start: the context on the SDL window with the
// on-screen display wired in, so a toast shows over the picture.
TEST_F(GlSdlSurface, PresenterShowsTheOnScreenDisplay) {
    EXPECT_EQ(present_gl_ops().present_vram, gl_renderer_present_vram) << "the present routes draw through it";
    testing::internal::CaptureStdout();
    int ok = gl_presenter_start(window);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ok, 1) << out;
    host_osd_reset();
    host_osd_push("Saved slot 1", 2000);
    EXPECT_EQ(host_osd_needs_present(), 1);
    gl_renderer_present_blank();
    // The offscreen driver's window is a pbuffer, so the frame stays readable
    // after the swap: the toast's frame (0xFF202020) at the 8-pixel margin.
    auto read = [&](int x, int y) {
        uint8_t px[4] = {};
        gl.ReadPixels(x, 240 - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        return (uint32_t)px[0] << 16 | px[1] << 8 | px[2];
    };
    EXPECT_EQ(read(8, 8), 0x202020u);
    EXPECT_EQ(read(7, 8), 0u);
    host_osd_reset();
}
