#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/audio/audio_output.h"
#include "devices/pads/controller_settings.h"
#include "devices/pads/pad_player.h"
#include "diagnostics/traces/latency_ring.h"
#include "frontend/boot/host_bringup.h"
#include "frontend/frame/frame_services.h"
#include "frontend/present/host_osd.h"
#include "frontend/present/present_cadence.h"
#include "frontend/present/renderer_select.h"
#include "frontend/present/window_icon.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/runtime_paths.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_display.h"
#include "tests/support/temp_dir.h"

namespace {

// The renderer steps around the GPU's power-on, as the boot runs them.
void select_renderer(bool netplay) {
    renderer_choose(netplay);
    gpu_init();
    renderer_configure(netplay);
}

TEST(HostWindowSize, FitsTheUsableAreaAtTheAspect) {
    struct Case {
        int win_w, bw, bh, num, den, w, h;
    } cases[] = {
        {0, 1920, 1040, 16, 9, 1848, 1039},  // width limited by the height
        {0, 1920, 1080, 4, 3, 1440, 1080},    {800, 1920, 1080, 4, 3, 800, 600},
        {500, 1920, 1080, 4, 3, 640, 480},     // at least 640 wide
        {3000, 1920, 1080, 4, 3, 1440, 1080},  // at most the usable area
        {0, 0, 0, 4, 3, 1280, 960},            // bounds unknown
        {500, 0, 0, 4, 3, 640, 480},          {1000, 0, 0, 16, 9, 1000, 562},
    };
    for (const Case &k : cases) {
        HostWindowSize s = host_window_size(k.win_w, k.bw, k.bh, k.num, k.den);
        EXPECT_EQ(s.w, k.w) << k.win_w << " in " << k.bw << "x" << k.bh;
        EXPECT_EQ(s.h, k.h) << k.win_w << " in " << k.bw << "x" << k.bh;
    }
}

TEST(HostDeadzone, NegativeTakesTheFallbackOthersAreClamped) {
    EXPECT_EQ(host_deadzone_value(-1, 3277), 3277);
    EXPECT_EQ(host_deadzone_value(-1, 100), 100);
    EXPECT_EQ(host_deadzone_value(0, 3277), 0);
    EXPECT_EQ(host_deadzone_value(40000, 3277), 32767);
    EXPECT_EQ(host_deadzone_value(5000, 3277), 5000);
}

class RendererSelectTest : public ::testing::Test {
protected:
    void SetUp() override { frontend_config_reset(); }
    void TearDown() override {
        frontend_config_reset();
        gr_set_scale(1);
        gr_set_backend(0);
        gpu_set_screen_kind(0);  // the screen-colour model select_renderer handed the GPU
    }
    std::string run(bool netplay) {
        testing::internal::CaptureStdout();
        select_renderer(netplay);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(RendererSelectTest, VulkanBootsWithOpenGL) {
    g_video_renderer = 2;
    std::string out = run(false);
    EXPECT_NE(out.find("psxtovrel: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); "
                       "using OpenGL instead.\n"),
              std::string::npos);
    EXPECT_NE(out.find("psxtovrel: renderer backend requested: opengl\n"), std::string::npos);
    EXPECT_EQ(g_video_renderer, 1);
    EXPECT_EQ(gr_backend(), 1);
}

TEST_F(RendererSelectTest, NetplayScaleRules) {
    g_video_renderer = 0;
    g_video_scale = 3;
    std::string out = run(true);
    EXPECT_NE(out.find("psxtovrel: netplay sim supersampling clamped to 1x (settings 3x kept for offline)\n"),
              std::string::npos);
    EXPECT_EQ(gr_scale(), 1);
    EXPECT_EQ(s_netplay_sim_native_scale, 1);

    g_video_renderer = 1;
    g_video_scale = 3;
    out = run(true);
    EXPECT_NE(out.find("psxtovrel: netplay GL present supersampling 3x (SW authority stays 1x)\n"), std::string::npos);
    EXPECT_EQ(gr_backend(), 1);  // its scale applies once its context is up
    EXPECT_EQ(s_netplay_gl_present, 1);
    EXPECT_EQ(g_gl_fbo_present, 1);

    g_video_renderer = 0;
    g_video_scale = 9;
    out = run(false);
    EXPECT_EQ(g_video_scale, 4);
    EXPECT_NE(out.find("psxtovrel: supersampling 4x (antialiasing"), std::string::npos);
    g_video_scale = -2;
    run(false);
    EXPECT_EQ(g_video_scale, 1);
}

TEST_F(RendererSelectTest, ScanlineStrengthFromTheEnvironment) {
    struct Case {
        const char *value;
        float want;
    } cases[] = {{"1.5", 0.25f}, {"-0.1", 0.25f}, {"0", 0.0f}, {"1", 1.0f}, {"0.5", 0.5f}, {"abc", 0.0f}};
    for (const Case &k : cases) {
        psx_test::ScopedEnv env("PSX_SCANLINE_STRENGTH", k.value);
        g_video_scanline_strength = 0.25f;
        run(false);
        EXPECT_EQ(g_video_scanline_strength, k.want) << k.value;
    }
    psx_test::ScopedEnv on("PSX_SCANLINES", "yes");
    psx_test::ScopedEnv off("PSX_GEOMETRY_CORRECTION", "0");
    g_video_geometry_correction = 1;
    run(false);
    EXPECT_TRUE(g_video_scanlines);
    EXPECT_EQ(g_video_geometry_correction, 0);
}

TEST_F(RendererSelectTest, WidescreenAndScreenLines) {
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    g_video_screen = 2;
    g_video_perspective_texturing = 1;
    std::string out = run(false);
    EXPECT_NE(out.find("psxtovrel: widescreen 16:9 (GTE X-squash + stretched present; engages at game entry)\n"),
              std::string::npos);
    EXPECT_NE(out.find("psxtovrel: screen-colour model composite\n"), std::string::npos);
    EXPECT_NE(out.find("psxtovrel: geometry correction off, perspective texturing on\n"), std::string::npos);
}

class HostBringupTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        psx_test::TempDirTest::SetUp();
        frontend_config_reset();
        host_osd_reset();
        psx_audio_output_reset_pump();
        s_netplay_gl_present = s_netplay_sim_native_scale = s_netplay_sw_gpu_locked = 0;
        runtime_paths_set_module_path_source([this] { return (dir() / "psxtovrel").string(); });
    }
    void TearDown() override {
        runtime_paths_set_module_path_source({});
        host_teardown();
        gr_set_scale(1);
        gr_set_backend(0);
        SDL_Quit();
        frontend_config_reset();
        host_osd_reset();
        psx_test::TempDirTest::TearDown();
    }
    HostBringupParams params() {
        static const int ports[4] = {-1, 100, 40000, -5};
        return HostBringupParams{"psxtovrel", "psxtovrel test", false, 2000, ports};
    }
};

TEST_F(HostBringupTest, HeadlessOpensNoDeviceAndNoWindow) {
    g_headless = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(host_bringup(params()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "psxtovrel: headless frontend enabled\n");
    EXPECT_EQ(sdl_window, nullptr);
    EXPECT_EQ(sdl_audio_device, 0u);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO | SDL_INIT_VIDEO), 0u);
}

TEST_F(HostBringupTest, OpensTheWindowAndAudioAndPresentsAFrame) {
    std::string raw = (dir() / "audio.raw").string();
    psx_test::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
    psx_test::ScopedEnv audio("SDL_AUDIODRIVER", "disk");
    psx_test::ScopedEnv file("SDL_DISKAUDIOFILE", raw.c_str());
    g_video_renderer = 0;
    g_video_scale = 2;
    g_video_win_w = 800;
    g_video_win_w_explicit = true;
    ASSERT_EQ(host_bringup(params()), 0);
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_NE(sdl_renderer, nullptr);
    ASSERT_NE(sdl_texture, nullptr);
    ASSERT_NE(sdl_pixel_buf, nullptr);
    EXPECT_NE(sdl_audio_device, 0u);
    EXPECT_EQ(g_audio_host_rate, g_audio_freq);
    EXPECT_EQ(g_logical_w, 4 * 2 * 480 / 3);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(w * 3, h * 4);
    int tw = 0, th = 0;
    SDL_QueryTexture(sdl_texture, nullptr, nullptr, &tw, &th);
    EXPECT_EQ(tw, 1280);
    EXPECT_EQ(th, 1152);
    // Dead zones: the shared 2000 fills unset ports; the shared one ends as port 0's.
    EXPECT_EQ(g_port_deadzone[0], 2000);
    EXPECT_EQ(g_port_deadzone[1], 100);
    EXPECT_EQ(g_port_deadzone[2], 32767);
    EXPECT_EQ(g_port_deadzone[3], 2000);
    EXPECT_EQ(g_players[1].deadzone, 100);
    // The pad mapping is read (here: created) beside the program.
    EXPECT_TRUE(std::filesystem::exists(dir() / "input.ini"));
    EXPECT_EQ(controller_deadzone, 2000);

    // The shipped icon sits in the build's assets folder.
    std::filesystem::path icon = window_icon_find(window_icon_program_folder(nullptr) / "..");
    ASSERT_FALSE(icon.empty());
    EXPECT_TRUE(window_icon_apply_file(sdl_window, icon));

    // One frame: a red picture with a toast over it.
    for (int i = 0; i < 1280 * 960; i++) sdl_pixel_buf[i] = 0xFFFF0000;
    ASSERT_EQ(SDL_UpdateTexture(sdl_texture, nullptr, sdl_pixel_buf, 1280 * 4), 0);
    SDL_Rect src{0, 0, 1280, 960};
    ASSERT_EQ(SDL_RenderCopy(sdl_renderer, sdl_texture, &src, nullptr), 0);
    host_osd_push("OK", 1000);
    host_osd_draw_sdl(sdl_renderer);
    // Before the swap the output holds the picture and the toast's grey box.
    int ow = 0, oh = 0;
    ASSERT_EQ(SDL_GetRendererOutputSize(sdl_renderer, &ow, &oh), 0);
    std::vector<uint32_t> out(size_t(ow) * oh);
    ASSERT_EQ(SDL_RenderReadPixels(sdl_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, out.data(), ow * 4), 0);
    auto count = [&](uint32_t rgb) {
        return std::count_if(out.begin(), out.end(), [&](uint32_t p) { return (p & 0xFFFFFF) == rgb; });
    };
    EXPECT_GT(count(0xFF0000), ow * oh / 2);
    EXPECT_GT(count(0x202020), 0);
    EXPECT_GT(count(0xFFFFFF), 0);
    SDL_RenderPresent(sdl_renderer);
}

TEST_F(HostBringupTest, AFailedAudioOpenLeavesTheGameSilent) {
    psx_test::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
    psx_test::ScopedEnv audio("SDL_AUDIODRIVER", "no-such-driver");
    testing::internal::CaptureStderr();
    ASSERT_EQ(host_bringup(params()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sdl_audio_device, 0u);
    EXPECT_NE(sdl_renderer, nullptr);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("audio"), std::string::npos) << err;
}

TEST_F(HostBringupTest, OpenGLWithoutAPresenterFallsBackToTheSdlPath) {
    psx_test::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
    psx_test::ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    g_video_renderer = 1;
    g_video_scale = 3;
    testing::internal::CaptureStdout();
    select_renderer(true);
    ASSERT_EQ(host_bringup(HostBringupParams{nullptr, "t", true, -1, nullptr}), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(g_gl_active);
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(gr_scale(), 1);
    EXPECT_EQ(s_netplay_gl_present, 0);
    EXPECT_EQ(g_gl_fbo_present, 0);
    EXPECT_NE(sdl_renderer, nullptr);
    EXPECT_EQ(controller_deadzone, 3277);
    gr_set_scale(1);
}

// The backend the latency ring names in its summary.
std::string latency_backend() {
    char json[1024];
    latency_ring_summary_json(json, sizeof json, 1);
    const std::string text = json, key = "\"backend\":\"";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "(none)";
    return text.substr(at + key.size(), text.find('"', at + key.size()) - at - key.size());
}

// The window's display rate is read before the presenter starts: its swap
// interval comes from who owns the cadence, the latency ring learns the
// presenter that came up (after it did), and the closing line names the
// cadence.
TEST_F(HostBringupTest, TheDisplayRateIsKnownBeforeThePresenterAndTheCadenceIsPrinted) {
    static double s_rate;
    static std::vector<std::string> s_calls;
    struct Case {
        double rate;
        int swap_interval;
        const char *line;  // printf form, with the frame period
    } cases[] = {
        {60.0, 1, "psxtovrel: present cadence: driver vsync (60.0 Hz panel; wall-clock cap %.4f ms/frame)\n"},
        {75.0, 0, "psxtovrel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on 75 Hz panel\n"},
    };
    psx_test::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
    psx_test::ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
    const FrameServices saved = g_frame_services;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        frontend_config_reset();
        present_cadence_reset();
        g_video_renderer = 1;
        g_video_vsync = 1;
        s_rate = c.rate;
        s_calls.clear();
        present_set_display_probe([](int *display, double *hz) {
            *display = 0;
            *hz = s_rate;
            return true;
        });
        latency_ring_reset();
        host_set_gl_presenter([](SDL_Window *) {
            char call[64];
            std::snprintf(call, sizeof call, "presenter %.1f Hz swap %d", g_host_refresh_hz,
                          gl_renderer_swap_interval());
            s_calls.push_back(call);
            s_calls.push_back("latency " + latency_backend());
            return 1;
        });
        testing::internal::CaptureStdout();
        const int rc = host_bringup(params());
        const std::string out = testing::internal::GetCapturedStdout();
        host_set_gl_presenter(nullptr);
        present_set_display_probe(nullptr);
        g_frame_services = saved;
        ASSERT_EQ(rc, 0) << out;
        s_calls.push_back("latency " + latency_backend());
        char presenter[64];
        std::snprintf(presenter, sizeof presenter, "presenter %.1f Hz swap %d", c.rate, c.swap_interval);
        EXPECT_EQ(s_calls, (std::vector<std::string>{presenter, "latency ?", "latency opengl"}));
        char line[160];
        std::snprintf(line, sizeof line, c.line, g_frame_period_ms);
        EXPECT_GE(out.size(), std::strlen(line));
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), std::strlen(line))), line) << out;
        host_teardown();
        g_gl_active = false;
    }
    present_cadence_reset();
    gr_set_backend(0);
}

}  // namespace
