// A present shot of the running demo on the SDL software path (offscreen
// video driver): the PNG decodes to the picture the display shows.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/boot/host_bringup.h"
#include "frontend/frame/frame_present.h"
#include "frontend/present/present_cadence.h"
#include "frontend/present/present_compose.h"
#include "frontend/present/present_ring.h"
#include "frontend/present/present_shot.h"
#include "frontend/settings/frontend_config.h"
#include "gpu/processor/gpu_display.h"
#include "tests/support/demo_game.h"
#include "tests/support/temp_dir.h"
#include "tools/psxtovrel_run/guest_runner.h"

namespace {

// The run ends on this VBlank, so the hook's one active call is also its last.
constexpr uint64_t kShotVblank = 90;

// Each test starts with the demo booted, the front end's state reset and a hidden window ready for
// software presents.
class PresentShotDemo : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
        std::string error;
        ASSERT_TRUE(psx_test::demo_boot(error)) << error;
        frontend_config_reset();
        frame_present_reset();
        present_shot_reset();
        g_headless = 0;
        g_video_renderer = 0;
        g_video_aa = false;
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // 640 x 480 is twice the 320 x 240 picture each way; the test's 2 x 2 block comparison
        // depends on that ratio.
        sdl_window = SDL_CreateWindow("demo shot", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
        ASSERT_EQ(ensure_sw_sdl_present(), 0);
    }
    // GoogleTest calls this even when SetUp skipped or stopped at a failed ASSERT, so it can run
    // with no window made.
    void TearDown() override {
        host_teardown();  // window, renderer, texture and staging buffer
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        frame_present_reset();
        present_shot_reset();
        present_ring_reset();
        frontend_config_reset();
        TempDirTest::TearDown();
    }
    // A member is built before SetUp runs, so the driver is already chosen when SDL starts its
    // video there.
    psx_test::ScopedEnv video_driver_{"SDL_VIDEODRIVER", "offscreen"};
};

TEST_F(PresentShotDemo, ScreenshotDecodesToTheDisplayedPicture) {
    const std::string path = (dir() / "demo.png").string();
    // The hook captures nothing and reaches the test's data through statics. Two of them point at
    // locals, so they hold only while this test body runs.
    static const char *s_path;
    s_path = path.c_str();
    std::vector<uint32_t> shown;
    static std::vector<uint32_t> *s_shown;
    s_shown = &shown;
    static GpuDisplayInfo info;
    guest_runner_run(kShotVblank, [](uint64_t vblank) {
        if (vblank != kShotVblank) return;
        // The expected pixels are copied in the same VBlank as the present, so the guest cannot
        // draw anything between the two.
        gpu_get_display_info(&info);
        s_shown->resize(size_t(info.width) * info.height);
        for (int y = 0; y < info.height; y++)
            for (int x = 0; x < info.width; x++)
                (*s_shown)[size_t(y) * info.width + x] = gpu_display_pixel_argb(&info, x, y);
        present_shot_request(s_path);
        present_frame();
    });
    ASSERT_EQ(present_shot_ok(), 1);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    // Sorted as a copy, because the comparison below needs `shown` in picture order. More than 50
    // distinct colours rules out a blank frame, which would match its shot trivially.
    std::vector<uint32_t> colours(shown);
    std::sort(colours.begin(), colours.end());
    ASSERT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 50) << "the demo shows its intro movie";
    int w = 0, h = 0, n = 0;
    unsigned char *px = stbi_load(path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    // Each displayed pixel is a 2 x 2 block of the 640 x 480 window.
    int wrong = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const unsigned char *p = px + (size_t(y) * w + x) * 3;
            const uint32_t got = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            // Window pixel (5, 3), for example, is checked against picture pixel (2, 1), at index
            // 1 * 320 + 2 = 322.
            wrong += got != shown[size_t(y / 2) * 320 + x / 2];
        }
    stbi_image_free(px);
    EXPECT_EQ(wrong, 0);
    PresentRingEntry e{};
    // Entries count from zero, so the newest is at the total less one.
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
    EXPECT_EQ(e.path, PRESENT_PATH_NATIVE_43);
}

}  // namespace
