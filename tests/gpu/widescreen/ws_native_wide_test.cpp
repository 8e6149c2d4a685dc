// Native-wide layout, HUD shift, backdrop stretch and classification, and the
// netplay split-screen local viewport.
#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_debug.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_nw_gate.h"
#include "runtime/cpu_state.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

class WsNativeWide : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        gp1(0x03000000);                       // display on
        gp1(0x08000001);                       // 320 wide, 15-bit
        // The range is 3168 - 608 = 2560 clocks, and at 8 clocks per pixel that is the full 320
        // pixels.
        gp1(0x06000000 | 3168u << 12 | 608u);  // the full horizontal range
        gp1(0x07000000 | 256u << 10 | 16u);    // 240 lines
        saved_frame_ = s_frame_count;
    }
    void TearDown() override {
        s_frame_count = saved_frame_;
        gpu_ws_engine_reset();
        GpuTest::TearDown();
    }
    // The right and bottom edges are inclusive, so 0 to 159 is a half 160 pixels wide.
    static void draw_area(int left, int top, int right, int bottom) {
        gp0({0xE3000000u | uint32_t(top) << 10 | uint32_t(left),
             0xE4000000u | uint32_t(bottom) << 10 | uint32_t(right)});
    }
    // Both halves of a split screen drawn this frame, then the VBlank's ageing.
    static void split_frame(bool left = true, bool right = true) {
        if (left) draw_area(0, 0, 159, 239);
        if (right) draw_area(160, 0, 319, 239);
        gpu_vblank_tick();
    }
    // Tags the packet at `address` (anchor word 0) in the current frame.
    static void tag(uint32_t address) {
        CPUState ctx{};
        ctx.read_word = [](uint32_t) -> uint32_t { return 0; };
        ctx.r[4] = address;
        psx_ws_sprite_tag(&ctx);
    }
    uint64_t saved_frame_ = 0;
};

TEST_F(WsNativeWide, OffsetExtraAndSurfaceAt16x9) {
    EXPECT_EQ(ws_native_wide_active(), 0);
    EXPECT_EQ(ws_nw_offset(), 0);
    ws_engage(2);
    EXPECT_EQ(ws_native_wide_active(), 1);
    EXPECT_EQ(ws_nw_offset(), 53);
    EXPECT_EQ(ws_nw_extra(), 106);
    EXPECT_EQ(ws_disp_w() + ws_nw_extra(), 426);
    gpu_ws_set_full_2d(0);  // a plain 4:3 frame
    // The choice between wide and plain 4:3 holds for a frame, so the counter must move on before
    // the cleared full 2D setting is checked.
    s_frame_count++;
    EXPECT_EQ(ws_native_wide_active(), 0);
    EXPECT_EQ(ws_nw_offset(), 0);
    int x = -1;
    EXPECT_EQ(ws_display_viewport_draw_target(&x), 0) << "no wide target in a 4:3 frame";
}

// The thirds are taken over the 320-pixel screen. The box at 8 lies in the left third and moves
// out by the whole margin of 53, the one at 150 lies in the middle and stays, and the one at 300
// lies in the right third.
TEST_F(WsNativeWide, HudShiftsByThirds) {
    ws_engage(2);
    gpu_ws_set_nw_hud_corners(1);
    EXPECT_EQ(ws_nw_hud_shift(8, 16), -53);
    EXPECT_EQ(ws_nw_hud_shift(150, 16), 0);
    EXPECT_EQ(ws_nw_hud_shift(300, 16), 53);
    gpu_ws_set_nw_hud_corners(0);
    EXPECT_EQ(ws_nw_hud_shift(8, 16), 0) << "not a HUD candidate";
    // A packet from this address range is shifted as left HUD even with the corner option off.
    gpu_ws_set_nw_left_hud_packet_range(0x80001000, 0x80002000);
    g_gpu.gp0_cmd_source_addr = 0x80001800;
    EXPECT_EQ(ws_nw_hud_shift(8, 16), -53) << "a packet of the left-HUD range";
    // -1 means no known source address. The field is global, so it is put back once the test is
    // done.
    g_gpu.gp0_cmd_source_addr = -1;
}

TEST_F(WsNativeWide, BackdropQuadsStretchOverTheMargins) {
    ws_engage(2);
    gpu_ws_set_nw_backdrop(1);
    // The quad overshoots the screen by 2 pixels on either side, so its corners lie near the
    // screen corners without matching them exactly. For x = -2 the sum is (-162 * 426 - 160) / 320
    // = -216, and 160 - 216 = -56.
    int xs[4] = {-2, 322, -2, 322}, ys[4] = {0, 0, 240, 240};
    ws_nw_backdrop_stretch_quad(xs, ys);
    // c + ((x - c) * 426 +- 160) / 320 about c = 160.
    EXPECT_EQ(xs[0], -56);
    EXPECT_EQ(xs[1], 376);
    int low_x[4] = {-2, 322, -2, 322}, low_y[4] = {0, 0, 40, 40};
    ws_nw_backdrop_stretch_quad(low_x, low_y);
    EXPECT_EQ(low_x[0], -2) << "40 pixels tall: not a backdrop";
    int inner_x[4] = {-2, 322, 100, 322}, inner_y[4] = {0, 0, 240, 240};
    // One stray vertex at x = 100 disqualifies the whole quad, so the vertices that do lie near
    // corners stay where they are too.
    ws_nw_backdrop_stretch_quad(inner_x, inner_y);
    EXPECT_EQ(inner_x[0], -2) << "a vertex far from every corner";
    // The guest hook applies the same stretch to a 16-bit x, so -2 goes in as 0xFFFE and -56 comes
    // out as 0xFFC8.
    EXPECT_EQ(psx_ws_backdrop_x(uint16_t(-2)), uint16_t(-56));
}

TEST_F(WsNativeWide, PhaseBackdropEndsWithTheFirstShadedPolygon) {
    ws_engage(2);
    gpu_ws_set_nw_phase_backdrop(1);
    s_frame_count++;
    // The command word is written straight into the packet buffer, so the question can be asked of
    // a flat quad (0x28) without drawing one.
    g_gpu.gp0_cmd_buf[0] = 0x28000000;
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    gp0({0x30000000, 0x00000000, 0, 0x00000010, 0, 0x00100000});  // a shaded triangle
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    s_frame_count++;
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "a new frame starts a new phase";
    gpu_ws_set_nw_textured_edges(1, 150);
    // With textured edges on, a textured quad (0x2C) gets the answer 2 instead of 1, so callers
    // must not treat the result as a plain yes or no.
    g_gpu.gp0_cmd_buf[0] = 0x2C000000;
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 2);
}

TEST_F(WsNativeWide, BackdropValueAndSites) {
    for (int mode : {0, 1, 2}) {
        ws_engage(mode);
        gpu_ws_set_auto_hooks(0, 1);
        EXPECT_EQ(psx_ws_backdrop_value(100, true, 8), 100u) << "the default margin, mode " << mode;
    }
    std::vector<uint32_t> sites(20);
    for (uint32_t i = 0; i < 20; i++) sites[i] = 0x80004000 + 4 * i;
    psx_ws_set_backdrop_sites(sites.data(), 20);
    // Index 15 is the last one kept, and asking through the 0xA0 segment shows that sites compare
    // by physical address.
    EXPECT_TRUE(psx_ws_is_backdrop_site(0xA0004000 + 4 * 15));
    EXPECT_FALSE(psx_ws_is_backdrop_site(0x80004000 + 4 * 16)) << "at most 16";
    psx_ws_set_backdrop_sites(sites.data(), 0);
    EXPECT_FALSE(psx_ws_is_backdrop_site(0x80004000));
    char json[512];
    EXPECT_GT(psx_ws_backdrop_ring_json(json, sizeof json), 0);
    // The ring is written as a fragment without an opening brace, so a caller has to supply the
    // enclosing object. rfind with position 0 is a starts-with test.
    EXPECT_EQ(std::string(json).rfind("\"seq\":", 0), 0u);
}

TEST_F(WsNativeWide, SplitScreenLayoutForTheRightHalfPlayer) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    // The second argument picks the half: 1 is the right one, whose view starts at x = 160.
    gpu_ws_set_netplay_local_viewport(1, 1);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0) << "no split seen yet";
    split_frame();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    int base = 0, half = 0, wide = 0, margin = 0;
    // The local half is widened to the full 426 pixels, so the margin on each side is (426 - 160)
    // / 2 = 133 rather than 53. The displayed width becomes the half's 160, and the x margin and
    // native-wide offset follow the layout.
    ASSERT_EQ(ws_local_viewport_layout(&base, &half, &wide, &margin), 1);
    EXPECT_EQ(half, 160);
    EXPECT_EQ(wide, 426);
    EXPECT_EQ(margin, 133);
    EXPECT_EQ(base, 160);
    EXPECT_EQ(ws_disp_w(), 160);
    EXPECT_EQ(psx_ws_x_margin(), 133);
    EXPECT_EQ(ws_nw_offset(), 133);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 160);

    // One half alone for more than 8 frames ends the split.
    for (int f = 0; f < 9; f++) split_frame(true, false);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
    // Each of the output pointers may be null when just the yes or no is wanted.
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ws_disp_w(), 320);

    // A resolution change restarts both ages.
    split_frame();
    gp1(0x08000000);            // 256 wide
    draw_area(0, 0, 100, 100);  // noted at the new size
    gpu_vblank_tick();
    // The flag starts at 1 and the ages at 0, opposite to the expected values, so a call that
    // writes nothing would fail the checks.
    int split = 1, left = 0, right = 0;
    gpu_vertical_split_debug(&split, &left, &right);
    EXPECT_EQ(split, 0);
    // 255 is what a half that has not been seen reads after the VBlank.
    EXPECT_EQ(left, 255);
    EXPECT_EQ(right, 255);
}

TEST_F(WsNativeWide, UnevenHalvesAndNarrowAspectsAreNotSplit) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_netplay_local_viewport(1, 0);
    draw_area(0, 0, 179, 239);  // ends 20 past the centre: beyond the tolerance of 8
    draw_area(180, 0, 319, 239);
    gpu_vblank_tick();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
    // The rejected halves leave nothing behind that blocks a proper split, which is accepted after
    // a single frame.
    split_frame();
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 1);
    gpu_ws_configure(4, 3, 0, 0, 2);
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0) << "4:3 is never split";
}

// The debug stretch gate's rules: which packet counts as backdrop by its
// source address (lo inclusive, hi exclusive), CLUT or texture page, with or
// without a recent sprite tag; an unknown rule is the normal one.
TEST_F(WsNativeWide, DebugStretchRulesPickTheirPackets) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0x80000100, 0, 2);  // an anchor word: sprite tags on
    // A textured four-point polygon, a textured rectangle and an untextured four-point polygon.
    // The first two carry a CLUT, and the third shows that the CLUT rule ignores untextured
    // packets.
    constexpr uint32_t kQuad = 0x2C808080, kRect = 0x64808080, kFlat = 0x28808080;
    struct Case {
        const char *what;
        int mode;
        uint32_t command, clut, page, src;
        bool tagged;
        int want;
    } cases[] = {
        {"normal: tagged", WS_DBG_NORMAL, kQuad, 0x7F40, 0x12, 0x80010100, true, 1},
        {"normal: untagged", WS_DBG_NORMAL, kQuad, 0x7F40, 0x12, 0x80010100, false, 0},
        {"window: inside", WS_DBG_ADDRESS, kFlat, 0, 0, 0x80010100, false, 1},
        {"window: at lo", WS_DBG_ADDRESS, kFlat, 0, 0, 0xA0010000, false, 1},
        {"window: at hi", WS_DBG_ADDRESS, kFlat, 0, 0, 0x80020000, false, 0},
        {"window + tag: untagged", WS_DBG_ADDRESS_TAGGED, kFlat, 0, 0, 0x80010100, false, 0},
        {"window + tag: tagged", WS_DBG_ADDRESS_TAGGED, kFlat, 0, 0, 0x80010100, true, 1},
        {"window + tag: tagged outside", WS_DBG_ADDRESS_TAGGED, kFlat, 0, 0, 0x80030000, true, 0},
        {"CLUT: textured quad", WS_DBG_CLUT, kQuad, 0x7F40, 0x12, 0x80030000, false, 1},
        {"CLUT: textured rectangle", WS_DBG_CLUT, kRect, 0x7F40, 0x12, 0x80030000, false, 1},
        {"CLUT: another", WS_DBG_CLUT, kQuad, 0x7F41, 0x12, 0x80030000, false, 0},
        {"CLUT: untextured", WS_DBG_CLUT, kFlat, 0x7F40, 0x12, 0x80030000, false, 0},
        {"CLUT + tag: untagged", WS_DBG_CLUT_TAGGED, kQuad, 0x7F40, 0x12, 0x80030000, false, 0},
        {"CLUT + tag: tagged", WS_DBG_CLUT_TAGGED, kQuad, 0x7F40, 0x12, 0x80030000, true, 1},
        {"page: the quad's own", WS_DBG_PAGE, kQuad, 0, 0x12, 0x80030000, false, 1},
        {"page: another", WS_DBG_PAGE, kQuad, 0, 0x13, 0x80030000, false, 0},
        {"page: a rectangle's draw mode", WS_DBG_PAGE, kRect, 0, 0x12, 0x80030000, false, 1},
        {"page + tag: untagged", WS_DBG_PAGE_TAGGED, kQuad, 0, 0x12, 0x80030000, false, 0},
        {"page + tag: tagged", WS_DBG_PAGE_TAGGED, kQuad, 0, 0x12, 0x80030000, true, 1},
        {"unknown rule: tagged", 9, kQuad, 0, 0x12, 0x80030000, true, 1},
        {"unknown rule: untagged", 9, kFlat, 0, 0, 0x80010100, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The step must exceed the 2 frames a sprite tag stays valid, or a tagged row would leak
        // into the untagged row after it.
        s_frame_count += 4;  // a new frame, the phase not over, earlier tags too old
        g_dbg_mode = c.mode;
        // The window is given in physical addresses, while packet sources carry segment bits such
        // as 0x80 or 0xA0; the rule has to strip them before comparing.
        g_dbg_lo = 0x00010000;
        g_dbg_hi = 0x00020000;
        // One variable serves both kinds of rule, holding a CLUT for the CLUT rules and a texture
        // page for the page rules. The comparison relies on the page rules being numbered after
        // the CLUT ones.
        g_dbg_clut = c.mode >= WS_DBG_PAGE ? 0x12 : 0x7F40;
        gp0({0xE1000000 | c.page});  // the draw mode's texture page (a rectangle's)
        // A textured polygon names its page in the upper half of its fifth word. A rectangle has
        // no such field and takes the page from the draw mode set just above.
        const uint32_t page_word = c.command == kQuad ? c.page << 16 : 0;
        const uint32_t words[6] = {c.command, 0, c.clut << 16, 0, page_word, 0};
        // Filled after the draw mode command has gone through gp0, so the buffer holds the packet
        // under test when the gate looks at it.
        for (int k = 0; k < 6; k++) g_gpu.gp0_cmd_buf[k] = words[k];
        g_gpu.gp0_cmd_source_addr = int32_t(c.src);
        // Tagging comes after the frame counter has moved, so the tag carries the current frame's
        // stamp.
        if (c.tagged) tag(c.src);
        EXPECT_EQ(psx_ws_prim_in_backdrop(), c.want);
    }
    g_gpu.gp0_cmd_source_addr = -1;
}

// Matches count once per packet however often the renderers ask, and each
// frame's counts are published when the presenter takes its snapshot.
TEST_F(WsNativeWide, DebugStretchMatchesArePublishedPerFrame) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0x80000100, 0, 2);
    s_frame_count++;
    g_dbg_mode = WS_DBG_ADDRESS;
    g_dbg_lo = 0x00010000;
    g_dbg_hi = 0x00020000;
    g_gpu.gp0_cmd_buf[0] = 0x28808080;
    // The first source sits exactly on the inclusive lower bound, the second inside the window and
    // the third outside, so two packets match and one of those is tagged.
    const uint32_t sources[3] = {0x80010000, 0x80010010, 0x80030000};
    for (uint32_t src : sources) {
        // Without a new GP0 word between them, the sources would pass for one packet and be
        // counted once.
        gp0({0});  // a GP0 word: another packet
        g_gpu.gp0_cmd_source_addr = int32_t(src);
        if (src == 0x80010010) tag(src);
        // Asking three times stands for several renderers looking at the same packet; the count
        // must not become 6.
        for (int ask = 0; ask < 3; ask++) psx_ws_prim_in_backdrop();
    }
    EXPECT_EQ(g_dbg_match_n, 0) << "nothing published before the frame's snapshot";
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_n, 2);
    EXPECT_EQ(g_dbg_match_tagged, 1);
    // The snapshot also clears the running counts, so a second one without packets in between
    // publishes zeros.
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_n, 0) << "the next frame matched nothing";
    EXPECT_EQ(g_dbg_match_tagged, 0);
    g_gpu.gp0_cmd_source_addr = -1;
}

}  // namespace
