// The demo's 2D art in widescreen: at 16:9 X-scale the automatic UI squash
// narrows its text and level meters toward their anchors (the 3D scene stays
// as the GTE projected it); native-wide shows the frame 426 wide, its
// margins filled by the stretched backdrop and the widened scene, the HUD
// moved out with the edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/game/game_config.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_png.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "gpu/widescreen/ws_ui_prepass.h"
#include "runtime/bus/memory.h"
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
    // The 4:3 picture at the golden VBlank, 320 x 240 ARGB.
    std::vector<uint32_t> plain_picture() {
        std::vector<uint32_t> narrow(320 * 240);
        run([] {},
            [&] {
                GpuDisplayInfo info{};
                gpu_get_display_info(&info);
                for (int y = 0; y < 240; y++)
                    for (int x = 0; x < 320; x++) narrow[size_t(y) * 320 + x] = gpu_display_pixel_argb(&info, x, y);
            });
        return narrow;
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

// The squashed left edges of the demo's waving lines (textured quads), by
// glyph height, with the anchor of each glyph's group, as the prepass holds
// them.
struct WaveGlyph {
    int left, anchor;
};
std::map<int, std::vector<WaveGlyph>> wave_lines() {
    std::map<int, std::vector<WaveGlyph>> lines;
    int32_t anchor = 0;
    uint32_t addr = 0;
    for (int i = 0; ws_ui_prepass_record(i, &anchor, nullptr, &addr); i++) {
        const uint32_t op = psx_read_word(addr) >> 24;
        if ((op & 0xFC) != 0x2C) continue;
        int xs[4], ys[4];
        for (int k = 0; k < 4; k++) {
            const uint32_t v = psx_read_word(addr + 4 + 8 * uint32_t(k));
            xs[k] = int32_t(v << 21) >> 21;
            ys[k] = int32_t(v >> 16 << 21) >> 21;
        }
        const int left = (xs[0] + xs[2]) / 2;  // the glyph's left edge halfway down its lean
        // squashed by 3:4 about the group anchor, as the GPU draws it
        lines[ys[2] - ys[0]].push_back({anchor + (left - anchor) * 3 / 4, anchor});
    }
    return lines;
}

void x_scale_16x9() {
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_gte_game_mode(1);
    gte_set_display_aspect(16, 9);
}

TEST_F(DemoWidescreenUi, AutoUiSquashNarrowsTheTextAndMeters) {
    const std::string plain = (dir() / "plain.png").string(), squashed = (dir() / "squashed.png").string();
    run(x_scale_16x9, [&] { gpu_png_write_display(plain.c_str()); });
    GpuWsDebug d{};
    std::map<int, std::vector<WaveGlyph>> lines;
    run(
        [] {
            x_scale_16x9();
            gpu_ws_set_auto_ui_squash(1);
        },
        [&] {
            gpu_png_write_display(squashed.c_str());
            gpu_ws_get_debug(&d);
            lines = wave_lines();
        });
    // The title (glyphs 24 high, 18 apart) stays one element: every glyph
    // squashed about one anchor. The scroller (16 high, 12 apart) parts only
    // where its message leaves three spaces (36 pixels, more than the join
    // gap of 24): one word group on each side. Within each group the squashed
    // left edges keep a regular pitch of 3/4 of the guest's (a space leaves
    // one step out).
    for (const auto &[height, glyphs] : lines) {
        ASSERT_TRUE(height == 24 || height == 16) << height;
        ASSERT_GE(glyphs.size(), 5u) << "line of glyphs " << height << " high";
        std::map<int, std::vector<int>> groups;  // anchor -> squashed left edges
        for (const WaveGlyph &g : glyphs) groups[g.anchor].push_back(g.left);
        EXPECT_EQ(groups.size(), height == 24 ? 1u : 2u) << "anchors of the line " << height << " high";
        const double pitch = height * 3 / 4 * 3 / 4.0;
        for (const auto &[anchor, lefts] : groups) {
            double worst = 0;
            for (int left : lefts) {
                const double d = left - lefts[0];
                worst = std::max(worst, std::abs(d - std::round(d / pitch) * pitch));
            }
            EXPECT_LE(worst, 1.0) << "glyph spacing along the line " << height << " high, anchor " << anchor
                                  << ", pitch " << pitch;
        }
    }
    EXPECT_EQ(lines.size(), 2u) << "the title and the scroller";
    EXPECT_GT(d.auto_ui_candidates, 0u) << "packets matched their prepass record";
    EXPECT_GT(d.auto_ui_transforms, 0u) << "2D art squashed";
    EXPECT_NE(psx_test::read_file(plain), psx_test::read_file(squashed));
    expect_golden(squashed, "_16x9_ui");
}

// The demo's game description with native-wide, its backdrop stretch and its
// HUD shift turned on: the switches the engine takes from it.
PSXTovrelV4::GameConfig native_wide_game(const std::filesystem::path &folder) {
    const std::string toml = psx_test::demo_game_copy(folder);
    std::string text = psx_test::read_text(toml);
    const std::string off = "native_wide = false";
    const size_t at = text.find(off);
    EXPECT_NE(at, std::string::npos) << "the demo's game.toml names native_wide";
    if (at != std::string::npos)
        text.replace(at, off.size(), "native_wide = true\nnw_backdrop = true\nnw_hud_corners = true");
    psx_test::write_text(toml, text);
    return PSXTovrelV4::load_game_config(toml);
}

PSXTovrelV4::GameConfig s_wide_game;

// Of the grey text pixels in a block of the 320-wide picture (x, y, w, h),
// how many the wide frame shows `shift` columns right of them.
struct TextMatch {
    int text, same;
};
TextMatch text_matches(const std::vector<uint32_t> &narrow, const std::vector<uint32_t> &wide, int x0, int y0, int w,
                       int h, int shift) {
    TextMatch m{0, 0};
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) {
            const uint32_t c = narrow[size_t(y) * 320 + x];
            const uint32_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
            if (r != g || g != b || r < 64) continue;
            m.text++;
            m.same += wide[size_t(y) * 426 + x + shift] == c;
        }
    return m;
}

TEST_F(DemoWidescreenUi, NativeWideFillsItsMarginsAndMovesTheHudOut) {
    const std::vector<uint32_t> narrow = plain_picture();
    std::vector<uint32_t> wide(426 * 240);
    GpuDisplayInfo info{};
    s_wide_game = native_wide_game(dir() / "game");
    ASSERT_TRUE(s_wide_game.widescreen_native_wide && s_wide_game.widescreen_nw_backdrop &&
                s_wide_game.widescreen_nw_hud_corners);
    int wide_w = 0;
    run(
        [] {
            gpu_ws_set_full_2d(1);
            gpu_ws_set_nw_backdrop(s_wide_game.widescreen_nw_backdrop);
            gpu_ws_set_nw_hud_corners(s_wide_game.widescreen_nw_hud_corners);
            gpu_ws_configure(16, 9, 0, 0, 2);
            gte_set_display_aspect(16, 9);
        },
        [&] {
            wide_w = gpu_display_width() + ws_nw_extra();
            gpu_get_display_info(&info);
            ASSERT_EQ(wide_w, 426);
            EXPECT_GT(gr_render_wide_display(wide.data(), 426 * 4, info.display_x, info.display_y, 240), 0);
        });
    // The margins hold the picture: the stretched backdrop and the widened
    // floor grid reach both wide edges (no column of a margin stays black).
    int black_columns = 0;
    for (int x = 0; x < 426; x += (x == 52 ? 321 : 1)) {
        int lit = 0;
        for (int y = 0; y < 240; y++) lit += (wide[size_t(y) * 426 + x] & 0xFFFFFF) != 0;
        black_columns += lit < 120;
    }
    EXPECT_EQ(black_columns, 0) << "margin columns with less than half of them drawn";
    // The floor grid's bottom rows reach the edges (the 3D scene is widened).
    int grid_lit = 0;
    for (int y = 200; y < 240; y++)
        grid_lit += (wide[size_t(y) * 426] & 0xFFFFFF) != 0 && (wide[size_t(y) * 426 + 425] & 0xFFFFFF) != 0;
    EXPECT_GT(grid_lit, 20);
    // The frame counter at the bottom left (x 8, y 204, 8 high) moved out by
    // the 53-column offset with the left edge: its glyphs sit at wide column
    // x, no longer at x + 53 (the 4:3 picture's place in the middle).
    const TextMatch moved = text_matches(narrow, wide, 8, 204, 110, 8, 0),
                    stayed = text_matches(narrow, wide, 8, 204, 110, 8, 53);
    ASSERT_GT(moved.text, 100) << "the frame counter's grey glyphs";
    EXPECT_GE(moved.same * 10, moved.text * 9) << moved.same << " of " << moved.text << " text pixels moved out";
    EXPECT_LE(stayed.same * 2, stayed.text) << stayed.same << " of " << stayed.text << " text pixels in place";
}

TEST_F(DemoWidescreenUi, NativeWideShowsThe43PictureInTheMiddleOfA426WideFrame) {
    const std::vector<uint32_t> narrow = plain_picture();
    std::vector<uint32_t> wide(426 * 240);
    GpuDisplayInfo info{};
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
