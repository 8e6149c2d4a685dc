// The demo's disc boot, translated and interpreted, shows the same pictures at
// fixed VBlanks: frames of its intro movie and of its scene.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "gpu/processor/gpu_display.h"
#include "tests/support/demo_game.h"
#include "tests/translate/translated_program.h"

namespace psx_translate_test {
namespace {

using psx_guest_test::GuestProgramTest;

class DemoTranslatedTest : public GuestProgramTest {
protected:
    void TearDown() override {
        psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
        GuestProgramTest::TearDown();
    }
};

// The displayed picture, pixel by pixel.
std::vector<uint32_t> displayed_frame() {
    GpuDisplayInfo info{};
    std::vector<uint32_t> px;
    gpu_get_display_info(&info);  // returns the centring offset, not a status
    for (int y = 0; y < info.height; y++)
        for (int x = 0; x < info.width; x++) px.push_back(gpu_display_pixel_argb(&info, x, y));
    return px;
}

TEST_F(DemoTranslatedTest, TranslatedDiscBootShowsTheInterpretedFrames) {
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    const uint64_t kFrames[] = {100, 150, psx_test::kDemoSceneVblank + 15, psx_test::kDemoSceneVblank + 40};
    std::map<uint64_t, std::vector<uint32_t>> frames[2];
    for (int i = 0; i < 2; i++) {
        auto &mine = frames[i];
        const Mode mode = i ? Mode::translated : Mode::interpreted;
        RunResult r =
            run_disc("demo", psx_test::demo_disc(), psx_test::demo_bios(), mode, kFrames[3], [&](uint64_t vblank) {
                for (uint64_t k : kFrames)
                    if (vblank == k) mine[k] = displayed_frame();
            });
        EXPECT_FALSE(r.figures.program_ended);
        if (i) {
            EXPECT_LT(r.interpreted * 10, r.figures.guest_cycles / 10) << "the translation ran";
        }
    }
    for (uint64_t k : kFrames) {
        SCOPED_TRACE(k);
        ASSERT_FALSE(frames[0][k].empty());
        EXPECT_TRUE(frames[0][k] == frames[1][k]) << "the pictures differ";
    }
}

}  // namespace
}  // namespace psx_translate_test
