// Frame presentation: classes of synthetic displays, the CPU composition of a
// known VRAM picture, the OpenGL routes through a recording presenter, and
// the SDL software path on the offscreen video driver with screenshots.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>
#include "tests/frontend/present_fixture.h"
#include "tests/netplay/front_alone.h"

namespace {

GpuDisplayInfo display(int w, int h, int depth24 = 0, int frame_h = -1, int disabled = 0) {
    GpuDisplayInfo i{};
    i.width = w;
    i.height = h;
    i.frame_height = frame_h < 0 ? h : frame_h;
    i.depth24 = depth24;
    i.disabled = disabled;
    return i;
}

TEST_F(PresentTest, ClassifiesSyntheticDisplays) {
    EXPECT_TRUE(present_frame_is_blank(display(320, 240, 0, -1, 1)));
    EXPECT_TRUE(present_frame_is_blank(display(0, 240)));
    EXPECT_TRUE(present_frame_is_blank(display(320, 0)));
    EXPECT_FALSE(present_frame_is_blank(display(320, 240)));
    gp1(0x08000001);  // the engine's displayed width: 320

    struct Case {
        const char *name;
        GpuDisplayInfo info;
        bool engaged, native_43, native_wide, nw_flag;
        int path, height, out_width;
        bool pillarbox;
    } cases[] = {
        {"320x240 without widescreen", display(320, 240), false, false, false, false, 1, 240, 320, true},
        {"widescreen asks for plain 4:3", display(320, 240), true, true, false, false, 1, 240, 320, true},
        {"512x240 native-wide", display(512, 240), true, false, true, true, 2, 240, 512 + 106, false},
        {"canonical X-scale", display(320, 240), true, false, false, false, 3, 240, 320, false},
        {"canonical under native-wide", display(320, 240), true, false, false, true, 3, 240, 320, true},
        {"24-bit movie", display(320, 216, 1, 240), true, false, true, true, 1, 240, 320, true},
        {"24-bit without frame height", display(320, 216, 1, 0), false, false, false, false, 1, 216, 320, true},
    };
    for (const Case &c : cases) {
        const GpuDisplayInfo &info = c.info;
        g_ws_engaged = c.engaged;
        // Native-wide at 16:9 on the 320-wide display: 53 columns each side.
        ws_engage(!c.engaged ? 0 : c.native_wide ? 2 : 1, !c.native_43);
        g_ws_native_wide = c.nw_flag;
        const PresentFrame f = present_classify(info);
        EXPECT_EQ(f.path, c.path) << c.name;
        EXPECT_EQ(f.height, c.height) << c.name;
        EXPECT_EQ(f.out_width, c.out_width) << c.name;
        EXPECT_EQ(f.pillarbox, c.pillarbox) << c.name;
    }
}

TEST_F(PresentTest, ComposesTheDisplayedVramPicture) {
    draw_picture(64, 32);
    show_display(64, 32);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    PresentFrame f = present_classify(info);
    ComposedPicture pic{};
    ASSERT_TRUE(present_compose(f, nullptr, -1, &pic));
    ASSERT_EQ(pic.width, 320);
    ASSERT_EQ(pic.height, 240);
    EXPECT_EQ(pic.scale, 1);
    int wrong = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) wrong += sdl_pixel_buf[y * 320 + x] != picture_argb(x, y);
    EXPECT_EQ(wrong, 0);

    // A netplay player on a vertical split screen sees its own half.
    g_netplay_local_viewport = 1;
    ASSERT_TRUE(front_start_alone(0));                   // a netplay match
    split_recent_left_age = split_recent_right_age = 0;  // both halves drawn this frame
    static int slot;
    PresentHooks hooks{};
    hooks.local_slot = [] { return slot; };
    present_set_hooks(&hooks);
    for (int s : {0, 1}) {
        slot = s;
        ASSERT_EQ(present_local_viewport_half(), s);
        ASSERT_TRUE(present_compose(f, nullptr, s, &pic));
        ASSERT_EQ(pic.width, 160);
        EXPECT_EQ(sdl_pixel_buf[1], picture_argb(160 * s + 1, 0)) << s;
        EXPECT_EQ(sdl_pixel_buf[200 * 160 + 159], picture_argb(160 * s + 159, 200)) << s;
    }
    slot = 2;
    EXPECT_EQ(present_local_viewport_half(), -1);
    psx_netplay_shutdown();
}

TEST_F(PresentTest, AFailedWideReadoutIsComposedAsCanonicalAndMarked) {
    draw_picture(0, 0);
    show_display(0, 0);
    g_ws_engaged = true;
    ws_engage(2);
    gr_wide_configure(0, 0);  // no wide surface: its readout fails
    g_gl_active = true;       // the CPU picture goes to the (recording) presenter
    static int presented_w, presented_h;
    PresentGlOps gl{};
    gl.present = [](const uint32_t *, int w, int h, int, int, int) { presented_w = w, presented_h = h; };
    present_set_gl_ops(&gl);
    present_frame();  // no wide surface was ever drawn
    PresentRingEntry e{};
    ASSERT_EQ(present_ring_total(), 1u);
    ASSERT_EQ(present_ring_get(0, &e), 1);
    EXPECT_EQ(e.path, PRESENT_PATH_CANONICAL);
    EXPECT_EQ(e.fallback, 1);
    EXPECT_EQ(e.out_width, 320);
    EXPECT_EQ(e.nw_extra, 106);
    EXPECT_EQ(presented_w, 320);
    EXPECT_EQ(presented_h, 240);
    EXPECT_EQ(sdl_pixel_buf[5 * 320 + 200], picture_argb(200, 5));
}

TEST_F(PresentTest, StagingHoldsTheWidestComposablePicture) {
    // The wide surface's rows are written whole: the buffer holds them.
    show_display(0, 0);
    gp1(0x08000003);  // 640 wide
    g_ws_engaged = true;
    ws_engage(2);  // 107 columns each side of a 640-wide display: the surface is 854 wide
    gr_wide_set_target(0);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    PresentFrame f = present_classify(info);
    ASSERT_EQ(f.path, PRESENT_PATH_WIDE);
    ComposedPicture pic{};
    ASSERT_TRUE(present_compose(f, nullptr, -1, &pic));
    EXPECT_TRUE(pic.from_wide);
    EXPECT_EQ(pic.width, 640 + 214);
    EXPECT_GE(present_staging_capacity(), size_t(854) * 240);
    gr_wide_configure(0, 0);
}

TEST_F(PresentTest, OpenGlRoutes) {
    struct Calls {
        int vram = 0, wide = 0, cpu = 0, blank = 0, notes = 0, suspended = -1;
        int args[6] = {};
        int wide_ok = 1;
    };
    static Calls calls;
    calls = Calls{};
    PresentGlOps gl{};
    gl.present_vram = [](int x, int y, int w, int h, int linear, int box) {
        calls.vram++;
        const int a[6] = {x, y, w, h, linear, box};
        std::copy(a, a + 6, calls.args);
    };
    gl.present_wide_fbo = [](int, int, int, int) { return calls.wide++, calls.wide_ok; };
    gl.present = [](const uint32_t *, int, int, int, int, int) { calls.cpu++; };
    gl.present_blank = [] { calls.blank++; };
    gl.set_interpolation_suspended = [](int on) { calls.suspended = on; };
    present_set_gl_ops(&gl);
    PresentHooks hooks{};
    hooks.note_present = [] { calls.notes++; };
    present_set_hooks(&hooks);
    g_gl_active = true;
    g_gl_fbo_present = 1;
    g_video_aa = true;

    // A disabled display presents one black frame, then nothing until a real
    // frame or a forced present after a load.
    gp1(0x03000001);
    for (int i = 0; i < 3; i++) present_frame();
    EXPECT_EQ(calls.blank, 1);
    s_force_present_after_load = true;
    present_frame();
    EXPECT_EQ(calls.blank, 2);
    EXPECT_FALSE(s_force_present_after_load);
    EXPECT_EQ(calls.notes, 0);  // blank frames are not noted

    show_display(16, 8);
    present_frame();
    EXPECT_EQ(calls.vram, 1);
    const int expected[6] = {16, 8, 320, 240, 1, 1};
    EXPECT_TRUE(std::equal(expected, expected + 6, calls.args));
    EXPECT_EQ(calls.suspended, 1);  // native 4:3 suspends interpolation
    EXPECT_EQ(calls.notes, 1);
    gp1(0x03000001);
    present_frame();
    EXPECT_EQ(calls.blank, 3);  // a real frame came between

    // Wide: the frame-buffer route, then the CPU composition when it fails.
    show_display(0, 0);
    g_ws_engaged = true;
    ws_engage(2);
    present_frame();
    EXPECT_EQ(calls.wide, 1);
    EXPECT_EQ(calls.cpu, 0);
    EXPECT_EQ(calls.suspended, 0);
    calls.wide_ok = 0;
    present_frame();
    EXPECT_EQ(calls.wide, 2);
    EXPECT_EQ(calls.cpu, 1);
    EXPECT_EQ(calls.notes, 3);
}

// The SDL path on the offscreen driver, with a folder for screenshots.
class PresentSdlTest : public PresentTest {
protected:
    void SetUp() override {
        PresentTest::SetUp();
        char tmpl[] = "/tmp/psx_present_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_TRUE(open_window()) << SDL_GetError();
    }
    void TearDown() override {
        PresentTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    const std::filesystem::path &dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

std::vector<uint32_t> load_png(const std::string &path, int *w, int *h) {
    int n = 0;
    unsigned char *px = stbi_load(path.c_str(), w, h, &n, 3);
    std::vector<uint32_t> out;
    if (!px) return out;
    out.resize(size_t(*w) * *h);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = 0xFF000000u | uint32_t(px[i * 3]) << 16 | uint32_t(px[i * 3 + 1]) << 8 | px[i * 3 + 2];
    stbi_image_free(px);
    return out;
}

}  // namespace

TEST_F(PresentSdlTest, ScreenshotShowsThePresentedPicture) {
    draw_picture(0, 0);
    show_display(0, 0);
    const std::string first = (dir() / "first.png").string(), second = (dir() / "second.png").string();
    const uint32_t seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(first.c_str()), 1);
    ASSERT_EQ(present_shot_request(second.c_str()), 1);  // replaces the first
    present_frame();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    EXPECT_FALSE(std::filesystem::exists(first));
    int w = 0, h = 0;
    std::vector<uint32_t> png = load_png(second, &w, &h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    // The 320 x 240 picture fills the 4:3 area at twice its size.
    int wrong = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) wrong += png[size_t(y) * w + x] != picture_argb(x / 2, y / 2);
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(s_sw_hold_valid);
    EXPECT_EQ(s_sw_hold_src[2], 320);
    EXPECT_EQ(s_sw_hold_dst[3], 480);
    // No request, no file: the next present takes nothing.
    present_frame();
    EXPECT_EQ(present_shot_seq(), seq + 1);
}

// A disabled display shows black once; a present shot asked for later shows
// it again and takes it.
TEST_F(PresentSdlTest, AShotOfADisabledDisplayIsBlack) {
    gp1(0x03000001);
    present_frame();
    const std::string shot = (dir() / "black.png").string();
    const uint32_t seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(shot.c_str()), 1);
    present_frame();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    int w = 0, h = 0;
    const std::vector<uint32_t> png = load_png(shot, &w, &h);
    ASSERT_EQ(png.size(), size_t(640) * 480);
    EXPECT_EQ(std::count(png.begin(), png.end(), 0xFF000000u), std::ptrdiff_t(png.size()));
    EXPECT_EQ(present_shot_pending(), 0);
}

TEST_F(PresentSdlTest, A224LineFrameIsCentredAndBlackAround) {
    draw_picture(0, 0, 320, 224);
    show_display(0, 0, 224);
    const std::string shot = (dir() / "224.png").string();
    ASSERT_EQ(present_shot_request(shot.c_str()), 1);
    present_frame();
    EXPECT_EQ(s_sw_hold_dst[1], 16);
    EXPECT_EQ(s_sw_hold_dst[3], 448);
    int w = 0, h = 0;
    std::vector<uint32_t> png = load_png(shot, &w, &h);
    ASSERT_EQ(h, 480);
    EXPECT_EQ(png[size_t(10) * w + 300], 0xFF000000u);  // bar above
    EXPECT_EQ(png[size_t(16) * w + 300], picture_argb(150, 0));
    EXPECT_EQ(png[size_t(470) * w + 300], 0xFF000000u);  // bar below
}

TEST_F(PresentTest, ShotRequestsAreRefusedWhenTheyCannotBeTaken) {
    g_headless = 1;
    EXPECT_EQ(present_shot_request("a.png"), 0);
    g_headless = 0;
    EXPECT_EQ(present_shot_request(""), 0);
    EXPECT_EQ(present_shot_request(nullptr), 0);
    EXPECT_EQ(present_shot_request(std::string(600, 'a').c_str()), 0);  // never cut
    g_vk_active = true;
    EXPECT_EQ(present_shot_request("a.png"), 0);
    g_vk_active = false;
    char buf[8];
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
    ASSERT_EQ(present_shot_request("folder/shot.png"), 1);
    EXPECT_EQ(present_shot_take(buf, 0), 0);
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "folder/");  // cut to the buffer
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);

    // A client's name stays inside the screenshots folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "psx_present_shots_test";
    std::string error;
    for (const char *bad : {"", ".", "..", "../x.png", "a/b.png", "/tmp/x.png", "a\\b.png"}) {
        EXPECT_EQ(present_shot_request_in_folder(folder, bad, &error), 0) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    ASSERT_EQ(present_shot_request_in_folder(folder, "ok.png", &error), 1) << error;
    char path[600];
    ASSERT_EQ(present_shot_take(path, sizeof path), 1);
    EXPECT_EQ(std::string(path), (folder / "ok.png").string());
    std::filesystem::remove_all(folder);
}

TEST_F(PresentTest, ComposesAtTheInternalScaleThroughTheHighResolutionReadout) {
    gr_set_scale(2);
    g_video_scale = 2;
    show_display(0, 0);
    gp0({0x020000FF, 0x00000000, 0x00F000A0});  // red fill over the left half (160 x 240)
    gp0({0x02FF0000, 0x000000A0, 0x00F000A0});  // blue fill over the right half
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    PresentFrame f = present_classify(info);
    ComposedPicture pic{};
    ASSERT_TRUE(present_compose(f, nullptr, -1, &pic));
    EXPECT_EQ(pic.scale, 2);
    ASSERT_EQ(pic.width, 640);
    ASSERT_EQ(pic.height, 480);
    EXPECT_EQ(sdl_pixel_buf[0], 0xFFFF0000u);
    EXPECT_EQ(sdl_pixel_buf[479 * 640 + 319], 0xFFFF0000u);
    EXPECT_EQ(sdl_pixel_buf[479 * 640 + 320], 0xFF0000FFu);
    EXPECT_EQ(sdl_pixel_buf[size_t(640) * 480 - 1], 0xFF0000FFu);
    // Under a netplay software-GPU flag the picture is read at 1x.
    s_netplay_sw_gpu_locked = 1;
    ASSERT_TRUE(present_compose(f, nullptr, -1, &pic));
    EXPECT_EQ(pic.width, 320);
    EXPECT_EQ(pic.scale, 1);
}
