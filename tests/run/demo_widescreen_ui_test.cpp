// The demo's 2D art in widescreen: at 16:9 X-scale the automatic UI squash
// narrows its text and level meters toward their anchors (the 3D scene stays
// as the GTE projected it); native-wide shows the frame 426 wide with the
// 4:3 picture in its middle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gte/gte_precision.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_png.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "runtime/machine/psx_services.h"
#include "tests/support/demo_game.h"
#include "tests/support/temp_dir.h"
#include "tools/psxtovrel_run/guest_runner.h"

namespace {

using psx_test::kDemoGoldenVblank;

class DemoWidescreenUi : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    }
    void TearDown() override {
        gte_set_display_aspect(4, 3);
        gpu_ws_engine_reset();
        TempDirTest::TearDown();
    }
    // Boots the demo with the engine set up by `setup` and runs to the golden
    // VBlank; `at_golden` runs there.
    void run(void (*setup)(), const std::function<void()> &at_golden) {
        gpu_ws_engine_reset();
        std::string error;
        ASSERT_TRUE(psx_test::demo_boot(error)) << error;
        setup();
        guest_runner_run(kDemoGoldenVblank, [&](uint64_t vblank) {
            s_frame_count++;  // the test is the front end: one presented frame per VBlank
            if (vblank == kDemoGoldenVblank) at_golden();
        });
    }
    std::filesystem::path golden(const std::string &suffix) const {
        return std::filesystem::path(PSX_RUN_GOLDEN_DIR) /
               ("demo_frame_" + std::to_string(kDemoGoldenVblank) + suffix + ".png");
    }
    void expect_golden(const std::string &png, const std::string &suffix) {
        const std::filesystem::path g = golden(suffix);
        if (std::getenv("PSX_UPDATE_GOLDEN"))
            std::filesystem::copy_file(png, g, std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(std::filesystem::exists(g));
        EXPECT_EQ(psx_test::read_file(png), psx_test::read_file(g)) << "PSX_UPDATE_GOLDEN=1 rewrites " << g;
    }
};

void x_scale_16x9() {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_gte_game_mode(1);
    gte_set_display_aspect(16, 9);
}

TEST_F(DemoWidescreenUi, AutoUiSquashNarrowsTheTextAndMeters) {
    const std::string plain = (dir() / "plain.png").string(), squashed = (dir() / "squashed.png").string();
    run(x_scale_16x9, [&] { gpu_png_write_display(plain.c_str()); });
    GpuWsDebug d{};
    run(
        [] {
            x_scale_16x9();
            gpu_ws_set_auto_ui_squash(1);
        },
        [&] {
            gpu_png_write_display(squashed.c_str());
            gpu_ws_get_debug(&d);
        });
    EXPECT_GT(d.auto_ui_candidates, 0u) << "packets matched their prepass record";
    EXPECT_GT(d.auto_ui_transforms, 0u) << "2D art squashed";
    EXPECT_NE(psx_test::read_file(plain), psx_test::read_file(squashed));
    expect_golden(squashed, "_16x9_ui");
}

TEST_F(DemoWidescreenUi, NativeWideShowsThe43PictureInTheMiddleOfA426WideFrame) {
    std::vector<uint32_t> narrow(320 * 240), wide(426 * 240);
    GpuDisplayInfo info{};
    run([] {},
        [&] {
            gpu_get_display_info(&info);
            for (int y = 0; y < 240; y++)
                for (int x = 0; x < 320; x++) narrow[size_t(y) * 320 + x] = gpu_display_pixel_argb(&info, x, y);
        });
    int wide_w = 0;
    run(
        [] {
            gpu_ws_set_full_2d(1);
            gpu_ws_configure(16, 9, 0, 0, 2);
        },
        [&] {
            wide_w = gpu_display_width() + ws_nw_extra();
            gpu_get_display_info(&info);
            ASSERT_EQ(wide_w, 426);
            EXPECT_GT(gr_render_wide_display(wide.data(), 426 * 4, info.display_x, info.display_y, 240), 0);
        });
    int differ = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) differ += wide[size_t(y) * 426 + 53 + x] != narrow[size_t(y) * 320 + x];
    EXPECT_EQ(differ, 0) << "the middle of the wide frame is the 4:3 picture";
}

}  // namespace
