// The program's window surface: an SDL2 window on the offscreen (EGL) driver.
#include <gtest/gtest.h>

#include <cstdlib>

#include "frontend/gl_surface_sdl.h"
#include "gpu/gl_renderer.h"
#include "gpu/gpu_backend.h"

TEST(GlSdlSurface, ContextAndPipelineComeUpOnAnSdlWindow) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
    gl_surface_sdl_request_attributes();
    SDL_Window *w = SDL_CreateWindow("gl", 0, 0, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!w) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        GTEST_SKIP() << "no OpenGL window: " << SDL_GetError();
    }
    static uint16_t vram[1024 * 512];
    gl_backend_get()->init(vram);
    GlSurface s = gl_surface_sdl(w);
    testing::internal::CaptureStdout();
    int ok = gl_renderer_init_context(&s);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, 1) << out;
    int pw = 0, ph = 0;
    s.pixel_size(s.user, &pw, &ph);
    EXPECT_EQ(pw, 320);
    EXPECT_EQ(ph, 240);
    gl_renderer_shutdown();
    SDL_DestroyWindow(w);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
