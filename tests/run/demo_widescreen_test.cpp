// The demo at 16:9 in X-scale mode: the GTE squeezes the cube's projected X
// by 3/4 about the screen centre while the 2D art stays where it was, and the
// frame matches its own golden picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/gte/gte_precision.h"
#include "gpu/processor/gpu_png.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_gpu_services.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "runtime/machine/psx_services.h"
#include "tests/support/demo_game.h"
#include "tests/support/temp_dir.h"
#include "tools/psxtovrel_run/guest_runner.h"

namespace {

using psx_test::kDemoGoldenVblank;

// One drawn polygon, reduced to its GP0 command byte and its leftmost and rightmost X. The two
// runs are paired on these alone, so a change in height or colour shows only in the picture
// comparison.
struct Polygon {
    uint8_t opcode;
    int x_min, x_max;
};

class DemoWidescreen : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    }
    void TearDown() override {
        // run() sets the GTE's aspect only when it is wide and its narrow path never sets it back,
        // so 4:3 is restored here for whatever test follows in the process.
        gte_set_display_aspect(4, 3);
        gpu_ws_engine_reset();
        TempDirTest::TearDown();
    }
    // Runs to the golden VBlank; returns the polygons GP0 drew in its frame.
    std::vector<Polygon> run(bool wide, const std::string &png) {
        gpu_ws_engine_reset();
        if (wide) {
            gpu_ws_configure(16, 9, 0, 0, 1);
            gpu_ws_set_gte_game_mode(1);
            gte_set_display_aspect(16, 9);
        }
        std::string error;
        EXPECT_TRUE(psx_test::demo_boot(error)) << error;
        uint64_t first = 0, last = 0;
        guest_runner_run(kDemoGoldenVblank, [&](uint64_t vblank) {
            s_frame_count++;  // the test is the front end: one presented frame per VBlank
            // The census count is a running total, so samples at the last two VBlanks bracket the
            // records of the golden frame alone: first is included, last is not.
            if (vblank == kDemoGoldenVblank - 1) first = gpu_ws_census_count();
            if (vblank == kDemoGoldenVblank) {
                last = gpu_ws_census_count();
                gpu_png_write_display(png.c_str());
            }
        });
        std::vector<Polygon> polygons;
        for (uint64_t i = first; i < last; i++) {
            // The count keeps growing while the entry index wraps at 2^21 (2,097,152): record
            // 2,097,153 is looked up at index 1.
            const WsCensusRecord *r = gpu_ws_census_entry(uint32_t(i % (1u << 21)));
            // GP0 commands 0x20 to 0x3F are the polygons; lines and rectangles start at 0x40 and
            // are left out.
            if (r && r->opcode >= 0x20 && r->opcode < 0x40) polygons.push_back({r->opcode, r->x_min, r->x_max});
        }
        return polygons;
    }
};

TEST_F(DemoWidescreen, CubeIsSqueezedAboutTheCentreAndTheFrameMatchesItsGolden) {
    const std::string narrow_png = (dir() / "narrow.png").string(), wide_png = (dir() / "wide.png").string();
    // The 4:3 run has to come first, as the wide run leaves the GTE at 16:9 until TearDown.
    const std::vector<Polygon> narrow = run(false, narrow_png);
    const std::vector<Polygon> wide = run(true, wide_png);
    // Fatal on a mismatch, because the loop below pairs the two lists by index.
    ASSERT_EQ(wide.size(), narrow.size()) << "the same polygons in the same order";
    ASSERT_FALSE(narrow.empty());
    int squeezed = 0;
    for (size_t i = 0; i < narrow.size(); i++) {
        ASSERT_EQ(wide[i].opcode, narrow[i].opcode);
        if (wide[i].x_min == narrow[i].x_min && wide[i].x_max == narrow[i].x_max) continue;  // 2D art
        // Only polygons with a moved edge get here. A narrow edge at X 200 lies 40 right of the
        // centre at 160, so the wide one is expected at 190, and 189 to 191 pass; an edge at 100
        // is expected at 115.
        squeezed++;
        // 3/4 of the distance from the centre, within a pixel of rounding.
        for (auto [w, n] : {std::pair{wide[i].x_min, narrow[i].x_min}, std::pair{wide[i].x_max, narrow[i].x_max}})
            EXPECT_NEAR(w - 160, (n - 160) * 0.75, 1.0) << "polygon " << i;
    }
    // Without this, a wide run that squeezed nothing would pass the loop, every polygon being
    // skipped as 2D art.
    EXPECT_GE(squeezed, 3) << "the cube's faces";
    const std::filesystem::path golden =
        std::filesystem::path(PSX_RUN_GOLDEN_DIR) / ("demo_frame_" + std::to_string(kDemoGoldenVblank) + "_16x9.png");
    if (std::getenv("PSX_UPDATE_GOLDEN"))
        std::filesystem::copy_file(wide_png, golden, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(std::filesystem::exists(golden));
    EXPECT_EQ(psx_test::read_file(wide_png), psx_test::read_file(golden))
        << "the 16:9 picture changed; PSX_UPDATE_GOLDEN=1 rewrites " << golden;
    // This is the picture FrameMatchesGoldenPicture compares with and rewrites; here it is only
    // read.
    const std::filesystem::path golden_43 =
        std::filesystem::path(PSX_RUN_GOLDEN_DIR) / ("demo_frame_" + std::to_string(kDemoGoldenVblank) + ".png");
    EXPECT_EQ(psx_test::read_file(narrow_png), psx_test::read_file(golden_43)) << "4:3 keeps its golden picture";
}

}  // namespace
