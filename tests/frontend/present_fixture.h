#pragma once
// Shared set-up of the presentation tests: a powered-on GPU on the software
// backend, the front end's settings and presentation state reset, and helpers
// to show a known picture.
#include <SDL2/SDL.h>

#include <cstdint>
#include <memory>

#include "frontend/boot/host_bringup.h"
#include "frontend/frame/frame_present.h"
#include "frontend/present/present_cadence.h"
#include "frontend/present/present_compose.h"
#include "frontend/present/present_hooks.h"
#include "frontend/present/present_ring.h"
#include "frontend/present/present_shot.h"
#include "frontend/present/renderer_select.h"
#include "frontend/present/ws_projection.h"
#include "frontend/settings/frontend_config.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/ws_engine.h"
#include "tests/gpu/gpu_test_support.h"
#include "tests/support/temp_dir.h"

class PresentTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        frontend_config_reset();
        g_headless = 0;
        g_video_renderer = 0;
        g_video_aa = false;
        reset_presentation();
    }
    void TearDown() override {
        host_teardown();                                       // window, renderer, texture and staging buffer
        if (video_opened_) SDL_QuitSubSystem(SDL_INIT_VIDEO);  // a later test finds SDL as it was
        video_driver_.reset();
        gr_set_scale(1);
        reset_presentation();
        frontend_config_reset();
        GpuTest::TearDown();
    }
    static void reset_presentation() {
        frame_present_reset();
        present_ring_reset();
        present_shot_reset();
        present_cadence_reset();
        gpu_ws_engine_reset();
        ws_projection_reset();
        present_set_gl_ops(nullptr);
        present_set_hooks(nullptr);
        g_gl_active = g_vk_active = false;
        g_gl_fbo_present = 0;
        s_netplay_gl_present = s_netplay_sim_native_scale = s_netplay_sw_gpu_locked = 0;
    }

    // Shows a 320 x `lines` 15-bit display at VRAM (x0, y0).
    static void show_display(int x0, int y0, int lines = 240) {
        gp1(0x03000000);  // display on
        gp1(0x05000000 | uint32_t(y0) << 10 | uint32_t(x0));
        gp1(0x08000001);  // 320 wide, NTSC
        gp1(0x06000000 | 3168u << 12 | 608u);
        gp1(0x07000000 | uint32_t(16 + lines) << 10 | 16u);
    }
    // Quadrants of red, green, blue and white with a diagonal line of black.
    static uint16_t picture_word(int x, int y) {
        if (x == y) return 0;
        static const uint16_t q[4] = {0x001F, 0x03E0, 0x7C00, 0x7FFF};
        return q[(x >= 160 ? 1 : 0) + (y >= 120 ? 2 : 0)];
    }
    static uint32_t picture_argb(int x, int y) {
        if (x == y) return 0xFF000000u;
        static const uint32_t q[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
        return q[(x >= 160 ? 1 : 0) + (y >= 120 ? 2 : 0)];
    }
    static void draw_picture(int x0, int y0, int w = 320, int h = 240) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) vram[y0 + y][x0 + x] = picture_word(x, y);
    }
    // An SDL window on the offscreen driver, sized so the output is the
    // logical 640 x 480 area one to one.
    bool open_window() {
        video_driver_ = std::make_unique<psx_test::ScopedEnv>("SDL_VIDEODRIVER", "offscreen");
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
            video_opened_ = true;
        }
        sdl_window = SDL_CreateWindow("present test", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
        return sdl_window && ensure_sw_sdl_present() == 0;
    }

private:
    bool video_opened_ = false;
    std::unique_ptr<psx_test::ScopedEnv> video_driver_;
};
