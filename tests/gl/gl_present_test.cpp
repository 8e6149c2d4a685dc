// The OpenGL presenter on a pbuffer window: letterboxing, the skip of
// unchanged frames, invalidation, the hold picture, filters, scanlines, the
// display layers and screenshots.
#include <stb/stb_image.h>

#include <cstdio>
#include <filesystem>

#include "tests/gl/gl_present_test_support.h"
#include "tests/support/temp_dir.h"

TestHost g_host;

const GlPresentHost *test_present_host() {
    static GlPresentHost h = [] {
        GlPresentHost t{};
        t.osd_needs_present = [] { return g_host.osd_needs; };
        t.osd_image = [](const uint32_t **px, int *w, int *h) {
            if (g_host.text_w <= 0) return 0;
            *px = g_host.text.data(), *w = g_host.text_w, *h = g_host.text_h;
            return 1;
        };
        t.vsync_owns_cadence = [] { return g_host.vsync_owns; };
        t.shot_pending = [] { return g_host.shot_path.empty() ? 0 : 1; };
        t.shot_take = [](char *path, int size) {
            if (g_host.shot_path.empty()) return 0;
            snprintf(path, (size_t)size, "%s", g_host.shot_path.c_str());
            g_host.shot_path.clear();
            return 1;
        };
        t.shot_done = [](int ok) { g_host.shots_done.push_back(ok); };
        t.latency_mark = [](int mark) {
            if (mark == 3 && g_host.after_present) g_host.after_present();
        };
        // A schedule that hands out the test's weights at once.
        t.schedule_begin = [](uint64_t, uint64_t, double, double) { return 1; };
        t.schedule_next = [](uint64_t, uint64_t *time, float *weight) {
            static size_t next = 0;
            if (next >= g_host.weights.size()) {
                next = 0;
                return 0;
            }
            *time = 0;
            *weight = g_host.weights[next++];
            return 1;
        };
        t.schedule_end = []() -> uint64_t { return 0; };
        return t;
    }();
    return &h;
}

namespace {

struct LetterboxCase {
    int w, h, num, den;
    GlTarget want;
};

}  // namespace

TEST(GlLetterbox, TargetsAndLayerScale) {
    const LetterboxCase cases[] = {
        {1920, 1080, 4, 3, {240, 0, 1440, 1080}},
        {1920, 1200, 16, 9, {0, 60, 1920, 1080}},
        {640, 480, 4, 3, {0, 0, 640, 480}},
        {641, 480, 4, 3, {0, 0, 641, 480}},  // 480.75 rounds down to fit the width
        {100, 100, 0, 3, {0, 12, 100, 75}},  // a bad aspect counts as 4:3
    };
    for (const auto &c : cases) {
        GlTarget t = gl_letterbox(c.w, c.h, c.num, c.den);
        EXPECT_EQ(t.x, c.want.x) << c.w << "x" << c.h;
        EXPECT_EQ(t.y, c.want.y) << c.w << "x" << c.h;
        EXPECT_EQ(t.w, c.want.w) << c.w << "x" << c.h;
        EXPECT_EQ(t.h, c.want.h) << c.w << "x" << c.h;
    }
    EXPECT_EQ(gl_layer_scale(400), 1);
    EXPECT_EQ(gl_layer_scale(1080), 2);
    EXPECT_EQ(gl_layer_scale(1440), 3);
    EXPECT_EQ(gl_layer_scale(4319), 8);
    EXPECT_EQ(gl_layer_scale(10000), 8);
    GlTarget text = gl_layer_place(GL_LAYER_TEXT, 1920, 1440, 100, 24, 0);
    EXPECT_EQ(text.x, 24);
    EXPECT_EQ(text.w, 300);
    GlTarget vol = gl_layer_place(GL_LAYER_VOLUME, 640, 400, 32, 240, 0);
    EXPECT_EQ(vol.x, 640 - 32 - 8);
    EXPECT_EQ(vol.y, 80);
    GlTarget rewind = gl_layer_place(GL_LAYER_REWIND, 1920, 960, 640, 60, 0.5f);
    EXPECT_EQ(rewind.h, 120);  // 960 lines show a 480-line panel twice as tall
    EXPECT_EQ(rewind.y, 960 - 60);
    EXPECT_EQ(gl_layer_place(GL_LAYER_TEXT, 8, 400, 10, 10, 0).w, 0) << "nothing left inside the window";
}

// A 320 x 240 VRAM picture in a 4:3 window of the same size is shown 1:1; the
// screenshot of that present decodes to the same pixels.
TEST_F(GlPresentTest, VramPresentAndScreenshotShowTheDisplayedRectangle) {
    vram = pattern_vram(77);
    ASSERT_TRUE(open_window(320, 240));
    auto dir = std::filesystem::temp_directory_path() / ("gl_present_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    g_host.shot_path = (dir / "shot.png").string();
    gl_renderer_present_vram(64, 32, 320, 240, 0, 1);
    std::vector<uint8_t> win = window_rgb();
    int bad = 0;
    for (int y = 0; y < 240 && bad < 5; y++)
        for (int x = 0; x < 320 && bad < 5; x++) {
            uint32_t got =
                (uint32_t)win[(y * 320 + x) * 3] << 16 | win[(y * 320 + x) * 3 + 1] << 8 | win[(y * 320 + x) * 3 + 2];
            uint32_t want = word_rgb(vram[(32 + y) * 1024 + 64 + x]);
            if (got != want) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " vs " << want;
                bad++;
            }
        }
    ASSERT_EQ(g_host.shots_done, std::vector<int>{1});
    int w = 0, h = 0, n = 0;
    unsigned char *png = stbi_load((dir / "shot.png").c_str(), &w, &h, &n, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_TRUE(std::equal(win.begin(), win.end(), png)) << "the screenshot is the presented frame";
    stbi_image_free(png);
    GlPresentEntry e{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
    EXPECT_EQ(e.path, GL_PRESENT_VRAM);
    EXPECT_EQ(e.src[0], 64);
    EXPECT_EQ(e.dst[2], 320);
    EXPECT_EQ(e.window_rgb[0] | e.window_rgb[1] | e.window_rgb[2] | e.hr_valid, 0) << "pixels only with the probe";
    EXPECT_EQ(gl_renderer_pres_get(gl_renderer_pres_total(), &e), 0);
    for (int i = 0; i < 4096; i++) gl_present_record(glr, GL_PRESENT_BLANK, 0, 0, 0, 0, {0, 0, 1, 1}, 1);
    EXPECT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 4097, &e), 0) << "overwritten";
    EXPECT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 4096, &e), 1);
    // A screenshot that cannot be written is reported, and the present goes on.
    g_host.shot_path = (dir / "no" / "such" / "shot.png").string();
    uint64_t swaps_before = egl.swaps;
    testing::internal::CaptureStderr();
    gl_renderer_present_blank();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("screenshot"), std::string::npos);
    EXPECT_EQ(g_host.shots_done.back(), 0);
    EXPECT_EQ(egl.swaps, swaps_before + 1);
    std::filesystem::remove_all(dir);
}

// A 3 x 2 window gives a PNG whose one stored block holds rows of 1 + 9 bytes.
TEST_F(GlPresentTest, ScreenshotOfATinyWindowIsStored) {
    ASSERT_TRUE(open_window(3, 2));
    auto path = std::filesystem::temp_directory_path() / ("gl_tiny_" + std::to_string(getpid()) + ".png");
    g_host.shot_path = path.string();
    gl_renderer_present_blank();
    ASSERT_EQ(g_host.shots_done, std::vector<int>{1});
    std::vector<uint8_t> bytes = psx_test::read_file(path);
    std::string png(bytes.begin(), bytes.end());
    std::filesystem::remove(path);
    size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    EXPECT_EQ((uint8_t)png[idat + 4], 0x78);
    EXPECT_EQ((uint8_t)png[idat + 5], 0x01);
    EXPECT_EQ((uint8_t)png[idat + 7] | (uint8_t)png[idat + 8] << 8, 2 * (1 + 9));
}

// After an invalidation eight presents are drawn whatever changed; then an
// unchanged frame is skipped unless the layers, vsync, a waiting screenshot
// or new drawing need it.
TEST_F(GlPresentTest, EightForcedPresentsThenUnchangedFramesAreSkipped) {
    ASSERT_TRUE(open_window(64, 48));
    gl_renderer_invalidate_present();
    gl_renderer_present_probe_reset();
    for (int i = 0; i < 8; i++) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    uint64_t skips = 9, swaps = 0, marks = 0;
    int forced = -1;
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    EXPECT_EQ(skips, 0u);
    EXPECT_EQ(swaps, 8u);
    EXPECT_EQ(forced, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    EXPECT_EQ(skips, 1u);
    EXPECT_EQ(swaps, 0u);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 320, 240), 0);

    const std::string shot =
        (std::filesystem::temp_directory_path() / ("gl_skip_" + std::to_string(getpid()) + ".png")).string();
    struct Need {
        const char *why;
        int y;  // the rectangle's top
        std::function<void()> make, undo;
    };
    const Need needs[] = {
        {"drawing", 0, [&] { gb->fill_rect(300, 200, 4, 4, 0x7FFF); }, [] {}},
        {"a toast", 0, [] { g_host.osd_needs = 1; }, [] { g_host.osd_needs = 0; }},
        {"vsync pacing", 0, [] { g_host.vsync_owns = 1; }, [] { g_host.vsync_owns = 0; }},
        {"a screenshot", 0, [&] { g_host.shot_path = shot; }, [&] { std::filesystem::remove(shot); }},
        {"another rectangle", 8, [] {}, [] {}},
    };
    for (const Need &n : needs) {
        n.make();
        gl_renderer_present_vram(0, n.y, 320, 240, 0, 0);
        n.undo();
        gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
        EXPECT_EQ(swaps, 1u) << n.why;
        EXPECT_EQ(skips, 0u) << n.why;
    }
    EXPECT_EQ(g_host.shots_done, std::vector<int>{1}) << "the screenshot was taken";
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 8, 320, 240), 0);
    gb->fill_rect(300, 200, 4, 4, 0x001F);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 8, 320, 240), 1);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 0, 240), 0) << "an empty rectangle";
}

TEST_F(GlPresentTest, InvalidationForgetsTheHoldPictureAndTheBlendingHistory) {
    ASSERT_TRUE(open_window(64, 48));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(glr.pres.hold_kind, GL_HOLD_WINDOW);
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    gl_renderer_invalidate_present();
    EXPECT_EQ(glr.pres.last_path, GL_PRESENT_NONE);
    EXPECT_EQ(glr.pres.forced, 8);
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
    EXPECT_EQ(gl_renderer_present_rect_dirty(1000, 500, 24, 12), 1) << "every tile is dirty";
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "no context";
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // does nothing without a context
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0);
}

// A held window copy shown in a window of another shape keeps its shape.
TEST_F(GlPresentTest, HeldWindowCopyIsLetterboxedInAnotherShape) {
    for (int i = 0; i < 1024 * 512; i++) vram[i] = 0x7FFF;
    ASSERT_TRUE(open_window(64, 48));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(pixel(32, 24), 0xF8F8F8u);
    uint64_t path_before = glr.pres.last_path;
    ASSERT_TRUE(egl.resize(128, 48));
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(pixel(64, 24), 0xF8F8F8u);
    EXPECT_EQ(pixel(31, 24), 0u) << "left border";
    EXPECT_EQ(pixel(32, 24), 0xF8F8F8u);
    EXPECT_EQ(pixel(95, 24), 0xF8F8F8u);
    EXPECT_EQ(pixel(96, 24), 0u) << "right border";
    EXPECT_EQ((uint64_t)glr.pres.last_path, path_before) << "the hold present changes no present state";
}

// CPU frames: short frames keep their proportion of 240 lines; nearest, sharp
// and bicubic show each texel's own colour at its centre; bilinear mixes
// between texels where sharp stays flat.
TEST_F(GlPresentTest, CpuFramesFiltersAndShortFrames) {
    ASSERT_TRUE(open_window(1440, 1080));
    std::vector<uint32_t> tall(320 * 176, 0xFF808080u);
    gl_renderer_present(tall.data(), 320, 176, 0, 1, 0);
    GlPresentEntry e{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
    EXPECT_EQ(e.path, GL_PRESENT_CPU);
    EXPECT_EQ(e.dst[3], 792);
    EXPECT_EQ(e.dst[1], (1080 - 792) / 2);
    EXPECT_EQ(pixel(720, 143), 0u);
    EXPECT_EQ(pixel(720, 144), 0x808080u);

    ASSERT_TRUE(egl.resize(320, 240));
    // 4 x 3 texels, black and white columns. The edges of the target show
    // texel centres, so texel k's centre is at x = k * 320 / 3.
    std::vector<uint32_t> cols(4 * 3);
    for (int i = 0; i < 12; i++) cols[i] = (i % 4) % 2 ? 0xFFFFFFFFu : 0xFF000000u;
    auto at = [&](int filter, int x) {
        gl_renderer_set_fmv_filter(filter);
        gl_renderer_present(cols.data(), 4, 3, 1, 1, 0);
        return pixel(x, 120) & 0xFF;
    };
    for (int filter : {0, 1, 2, 3}) {
        EXPECT_GE(at(filter, 106), 253u) << "centre of texel 1, filter " << filter;
        EXPECT_LE(at(filter, 213), 2u) << "centre of texel 2, filter " << filter;
    }
    // A quarter of the way from texel 1 to texel 2.
    uint32_t bilinear = at(1, 133), sharp = at(2, 133), bicubic = at(3, 133);
    EXPECT_NEAR((int)bilinear, 191, 6);
    EXPECT_GE(sharp, 253u) << "sharp bilinear keeps the texel flat away from its edge";
    EXPECT_NEAR((int)bicubic, 215, 6) << "Catmull-Rom stays nearer the texel than the linear ramp";
    uint32_t edge = at(2, 160);
    EXPECT_TRUE(edge > 0 && edge < 255) << "sharp bilinear blends at the texel edge: " << edge;
    gl_renderer_set_fmv_filter(2);
    gl_renderer_present(cols.data(), 4, 3, 0, 1, 0);
    EXPECT_EQ(pixel(133, 120) & 0xFF, 255u) << "without smooth the filter is nearest";
    EXPECT_EQ(pixel(161, 120) & 0xFF, 0u);
}

// Scanlines darken between source lines once each line covers two pixels.
TEST_F(GlPresentTest, ScanlinesDarkenBetweenSourceLines) {
    for (int i = 0; i < 1024 * 512; i++) vram[i] = 0x7FFF;
    ASSERT_TRUE(open_window(640, 480));
    auto row_range = [&] {
        uint32_t lo = 255, hi = 0;
        for (int y = 100; y < 140; y++) {
            uint32_t v = pixel(320, y) & 0xFF;
            lo = std::min(lo, v), hi = std::max(hi, v);
        }
        return std::make_pair(lo, hi);
    };
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(row_range(), std::make_pair(248u, 248u));
    gl_renderer_set_scanlines(1, 1.0f);
    gl_renderer_invalidate_present();  // a setting alone does not redraw an unchanged frame
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    auto [lo, hi] = row_range();
    EXPECT_GE(hi, 240u);
    EXPECT_LT(lo, 80u);
    // At 1:1 (480 lines in 480 pixels) the gate keeps them off.
    gl_renderer_present_vram(0, 0, 320, 480, 0, 1);
    EXPECT_EQ(row_range(), std::make_pair(248u, 248u));
}

// Layers are blended over the picture with their alpha; the bezel fills the
// border of a letterboxed picture.
TEST_F(GlPresentTest, LayersBlendOverThePictureAndTheBezelFillsTheBorder) {
    ASSERT_TRUE(open_window(640, 400));
    // 3 x 1: opaque white, half-transparent white, fully transparent.
    g_host.text = {0xFFFFFFFFu, 0x80FFFFFFu, 0x00FFFFFFu};
    g_host.text_w = 3, g_host.text_h = 1;
    gl_renderer_present_blank();
    EXPECT_EQ(pixel(8, 8), 0xFFFFFFu);
    uint32_t half = pixel(9, 8) & 0xFF;
    EXPECT_GE(half, 126u);
    EXPECT_LE(half, 130u);
    EXPECT_EQ(pixel(10, 8), 0u);
    EXPECT_EQ(pixel(11, 8), 0u);

    g_host.text_w = 0;
    const uint32_t bezel[4] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};  // red in RGBA bytes
    ASSERT_EQ(gl_renderer_set_bezel(bezel, 2, 2), 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);  // 4:3 in 640 x 400: borders left and right
    EXPECT_EQ(pixel(2, 200), 0xFF0000u);
    EXPECT_EQ(pixel(320, 200), word_rgb(vram[0]));
}
