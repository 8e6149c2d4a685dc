// Wide surfaces of the OpenGL backend: a steered native-wide configuration
// (surface 426 wide with margins of 53 around a 320-pixel display area at
// VRAM column 0), the second draw with its offset and stretch, the full-width
// backdrop fill, clears, readouts, dumps and the wide present.
#include <vector>

#include "gpu/opengl/gl_renderer_wide.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "tests/gl/gl_present_test_support.h"

namespace {

constexpr int W = 426, M = 53, INNER = 320;
// Textures: a 15-bit page at x 640, y 256 of one opaque colour.
constexpr uint16_t WIDE_PAGE15 = 10 | 1 << 4 | 2 << 7;
constexpr uint16_t TEXEL = 0x03E0;           // green
constexpr uint32_t TEXEL_BGRA = 0xFF00FF00;  // texels are drawn at full range
constexpr uint32_t EMPTY = 0xFF000000;       // cleared surface, alpha forced
constexpr uint16_t RED = 0x001F;
constexpr uint32_t RED_DRAWN = 0xFFF80000, RED_CLEARED = 0xFFFF0000;

Vram textured_vram() {
    Vram v(1024 * 512, 0);
    for (int y = 256; y < 512; y++)
        for (int x = 640; x < 896; x++) v[y * 1024 + x] = TEXEL;
    return v;
}

// The engine's backdrop class of the primitive being drawn: 1 for the frame's
// backdrop phase, 2 for a textured polygon with textured edges on.
void backdrop_class(int cls) {
    gpu_ws_set_nw_phase_backdrop(cls == 1);
    s_bg_phase_over = 0;
    g_gpu.gp0_cmd_buf[0] = cls == 2 ? 0x2C000000u : 0x65000000u;
}

// A recent sprite tag on the packet being drawn.
void tag_current_packet(bool tagged) {
    ws_mode = tagged ? 1 : 0;
    g_gpu.gp0_cmd_source_addr = tagged ? 0x80001000 : -1;
    ws_tags[(0x1000 >> 2) & (kWsTagCount - 1)] = tagged ? WsTag{0x1000, ws_frame_now(), 0} : WsTag{};
}

// Everything the tests steer, back to the defaults.
void reset_steering() {
    gpu_ws_engine_reset();
    gpu_ws_set_nw_textured_edges(0, 0);
    gpu_ws_set_nw_flat_backdrop(0);
    g_ws_bd_stretch_on = 1;
    g_ws_bd_stretch_pct = 0;
    g_ws_bd_phase_mode = 1;
    g_ws_bd_phase_thresh = 24;
    gl_renderer_set_wide_fast(1);
    gl_renderer_set_ws_ablate(0);
}

}  // namespace

class GlWideTest : public GlPresentTest {
protected:
    void SetUp() override {
        GlPresentTest::SetUp();
        reset_steering();
    }
    void TearDown() override {
        if (gb) gb->wide_configure(0, 0);
        reset_steering();
        GlPresentTest::TearDown();
    }
    // A context with the wide configuration and display 0 as target.
    void begin(int scale = 1) {
        vram = textured_vram();
        ASSERT_TRUE(open_window(320, 240, scale));
        gb->set_draw_area(0, 0, INNER - 1, 239);
        gb->set_draw_offset(0, 0);
        gb->set_color_modulation(128, 128, 128, 0);
        gb->wide_configure(W, M);
        gb->wide_set_target(0);
    }
    // Rows 0 .. h - 1 of the surface of display 0 at scale 1.
    std::vector<uint32_t> surface(int h = 240, int display_x = 0) {
        std::vector<uint32_t> out((size_t)W * h, 0);
        EXPECT_EQ(gb->render_wide_display(out.data(), W * 4, display_x, 0, h), W * h);
        return out;
    }
    static uint32_t at(const std::vector<uint32_t> &s, int x, int y) { return s[(size_t)y * W + x]; }
    // Second draws since the last snapshot.
    uint64_t second_draws() {
        gl_renderer_flush_cpu_uploads();
        gl_wide_diag_snapshot(glr.wide);
        return glr.wide.diag.prims;
    }
};

// A BGRA word reduced to a packed 15-bit colour (as the VRAM copy packs it).
static uint16_t packed(uint32_t bgra) {
    return (uint16_t)(((bgra >> 19) & 31) | ((bgra >> 11) & 31) << 5 | ((bgra >> 3) & 31) << 10);
}

TEST_F(GlWideTest, CentreEqualsTheNormalPictureAndMarginsTakeTheGeometryBeyondIt) {
    begin();
    // A flat triangle reaching 40 pixels beyond both sides, a sprite inside.
    gb->draw_flat_triangle(-40, 10, 360, 10, 160, 200, RED);
    gb->draw_textured_rect(100, 50, 64, 40, 0, 0, 0, 0, WIDE_PAGE15);
    std::vector<uint32_t> s = surface();
    Vram hr(1024 * 512);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, hr.data()), 1);
    int bad = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < INNER; x++) bad += packed(at(s, M + x, y)) != (hr[y * 1024 + x] & 0x7FFF);
    EXPECT_EQ(bad, 0) << "the centre is the display area's picture";
    EXPECT_EQ(at(s, M + 120, 60), TEXEL_BGRA);
    // VRAM x = -30 lands at column 23, x = 340 at column 393; x = -43 is outside.
    EXPECT_EQ(at(s, M - 30, 12), RED_DRAWN);
    EXPECT_EQ(at(s, M + 340, 12), RED_DRAWN);
    EXPECT_EQ(at(s, M - 43, 12), EMPTY);
    EXPECT_EQ(at(s, M - 30, 5), EMPTY) << "rows above the primitive";
    // Lines are drawn again too; VRAM x = -53 lands at column 0.
    gb->draw_line(-53, 220, -20, 220, RED);
    s = surface();
    EXPECT_EQ(at(s, 0, 220), RED_DRAWN);
    EXPECT_EQ(at(s, M - 20, 220), RED_DRAWN);
    EXPECT_EQ(at(s, M - 19, 220), EMPTY);
    // A sprite inside the display area is drawn once (fast path).
    second_draws();
    gb->draw_textured_rect(0, 100, 319, 10, 0, 0, 0, 0, WIDE_PAGE15);
    EXPECT_EQ(second_draws(), 0u);
    gb->draw_textured_rect(0, 100, 320, 10, 0, 0, 0, 0, WIDE_PAGE15);
    EXPECT_EQ(second_draws(), 1u) << "a vertex at x = 320 leaves the display area";
    // Flat batches are always drawn again while the backdrop stretch is on.
    gb->draw_flat_triangle(10, 10, 20, 10, 10, 20, RED);
    EXPECT_EQ(second_draws(), 1u);
    g_ws_bd_stretch_on = 0;
    gb->draw_flat_triangle(10, 10, 20, 10, 10, 20, RED);
    EXPECT_EQ(second_draws(), 0u);
}

TEST_F(GlWideTest, BackdropStretchExamples) {
    struct Case {
        int cls, edge_pct, stretch_pct, x, w;
        int first_drawn;  // leftmost drawn column of the surface's row 20
        int right_drawn;  // a column that must be drawn on the right
    };
    const Case cases[] = {
        // Uniform stretch by 426/320 about x = 160: 0..320 covers the surface.
        {1, 0, 0, 0, 320, 0, W - 1},
        // Stretch percentage 110: x = 0 goes to 160 - 176 = -16, column 37.
        {1, 0, 110, 0, 320, M - 16, M + 335},
        // Textured edges at 150%: x = 0 moves to -9 (column 44); x = 100
        // lies within [18, 302] and stays.
        {2, 150, 0, 0, 100, M - 9, M + 99},
        // Textured edges without a percentage: the surface's own ratio keeps
        // the display area in place and moves x = -20 to -26.6.
        {2, 0, 0, -20, 120, M - 27, M + 99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << c.cls << " edge " << c.edge_pct << " pct " << c.stretch_pct);
        begin();
        gpu_ws_set_nw_textured_edges(c.cls == 2, c.edge_pct);
        backdrop_class(c.cls);
        g_ws_bd_stretch_pct = c.stretch_pct;
        gb->draw_textured_rect(c.x, 16, c.w, 8, 0, 0, 0, 0, WIDE_PAGE15);
        std::vector<uint32_t> s = surface();
        int first = -1;
        for (int x = 0; x < W && first < 0; x++)
            if (at(s, x, 20) == TEXEL_BGRA) first = x;
        EXPECT_NEAR(first, c.first_drawn, 1);
        EXPECT_EQ(at(s, c.right_drawn, 20), TEXEL_BGRA);
        gl_wide_diag_snapshot(glr.wide);
        EXPECT_EQ(glr.wide.diag.stretched, 1u);
        gb->wide_configure(0, 0);
        gl_renderer_shutdown();
        reset_steering();
    }
}

TEST_F(GlWideTest, GateWithoutPhaseModeFollowsTheThreshold) {
    begin();
    g_ws_bd_phase_mode = 0;
    EXPECT_EQ(gl_wide_gate(glr.wide, -24, 344, 0), 1);
    EXPECT_EQ(gl_wide_gate(glr.wide, -25, 300, 0), 0);
    EXPECT_EQ(gl_wide_gate(glr.wide, 0, 345, 0), 0);
    tag_current_packet(true);
    EXPECT_EQ(gl_wide_gate(glr.wide, 0, 320, 0), 0) << "tagged primitives are never stretched";
    tag_current_packet(false);
    gpu_ws_set_nw_flat_backdrop(1);
    EXPECT_EQ(gl_wide_gate(glr.wide, -500, 900, 1), 1) << "lines under the flat-backdrop switch";
    g_ws_bd_stretch_on = 0;
    EXPECT_EQ(gl_wide_gate(glr.wide, 0, 320, 1), 0);
}

TEST_F(GlWideTest, FlatRectangleOverTheDisplayAreaFillsTheWholeWidth) {
    begin();
    gb->draw_flat_rect(0, 20, INNER, 30, RED);
    gb->draw_flat_rect(10, 100, 50, 10, RED);  // an ordinary rectangle
    std::vector<uint32_t> s = surface();
    for (int x : {0, M - 1, M + 100, W - 1}) {
        EXPECT_EQ(at(s, x, 20), RED_DRAWN) << x;
        EXPECT_EQ(at(s, x, 49), RED_DRAWN) << x;
        EXPECT_EQ(at(s, x, 50), EMPTY) << x;
        EXPECT_EQ(at(s, x, 19), EMPTY) << x;
    }
    EXPECT_EQ(at(s, 0, 100), EMPTY);
    EXPECT_EQ(at(s, M + 10, 100), RED_DRAWN);
}

TEST_F(GlWideTest, ClearsAndMarginsAndTheLifetimeOfSurfaces) {
    begin();
    gb->wide_clear(0, 10, 5, RED);
    gb->wide_clear_margins(0, 30, 2, 0x7C00 | 0x8000, 1);
    gb->wide_clear_margins(0, 40, 2, 0x7C00, 2);
    std::vector<uint32_t> s = surface();
    EXPECT_EQ(at(s, 0, 10), RED_CLEARED);
    EXPECT_EQ(at(s, W - 1, 14), RED_CLEARED);
    EXPECT_EQ(at(s, 0, 15), EMPTY);
    EXPECT_EQ(at(s, M - 1, 30), 0xFF0000FFu);
    EXPECT_EQ(at(s, M, 30), EMPTY);
    EXPECT_EQ(at(s, W - M, 41), 0xFF0000FFu);
    EXPECT_EQ(at(s, W - M - 1, 41), EMPTY);
    EXPECT_EQ(at(s, 0, 41), EMPTY);
    // An unchanged width keeps the surface and its contents; only the margin changes.
    gb->wide_configure(W, 0);
    gb->wide_clear_margins(0, 0, 512, RED, 3);  // no margin: nothing
    gl_renderer_set_wide_fast(0);               // the centre would now be the whole surface
    s = surface();
    EXPECT_EQ(at(s, 0, 10), RED_CLEARED);
    EXPECT_EQ(at(s, 0, 0), EMPTY);
    // A new width drops the surfaces; the next target makes a fresh, cleared one.
    gb->wide_configure(W + 2, M);
    std::vector<uint32_t> out((size_t)(W + 2) * 512);
    EXPECT_EQ(gb->render_wide_display(out.data(), (W + 2) * 4, 0, 0, 512), 0);
    gb->wide_set_target(0);
    EXPECT_EQ(gb->render_wide_display(out.data(), (W + 2) * 4, 0, 0, 16), (W + 2) * 16);
    EXPECT_EQ(out[(size_t)10 * (W + 2)], EMPTY);
    // Four surfaces at most: a fifth base gets none and draws stay in VRAM.
    for (int base : {100, 200, 300}) gb->wide_set_target(base);
    gb->wide_set_target(400);
    gb->set_draw_area(400, 0, 719, 239);
    gb->draw_flat_rect(400, 0, 320, 4, RED);
    EXPECT_EQ(gb->render_wide_display(out.data(), (W + 2) * 4, 400, 0, 4), 0);
    EXPECT_EQ(gb->render_wide_display(out.data(), (W + 2) * 4, 300, 0, 4), (W + 2) * 4);
    uint16_t word = 0;
    ASSERT_EQ(gl_renderer_fbo_peek(400, 0, 1, 1, &word), 1);
    EXPECT_EQ(word, RED);
}

TEST_F(GlWideTest, ReadoutsAndDumpsOfAKnownSurface) {
    begin(2);
    const int SW = 2 * W, SH = 1024;
    gb->wide_clear(0, 0, 512, 0x7C00);  // blue
    gb->wide_clear(0, 3, 1, RED);
    // The readout's rows are the surface's at the internal scale, at the stride.
    const int stride = SW + 7;
    std::vector<uint32_t> out((size_t)stride * 4, 0x12345678);
    EXPECT_EQ(gb->render_wide_display(out.data(), stride * 4, 0, 2, 2), SW * 4);
    EXPECT_EQ(out[0], 0xFF0000FFu);
    EXPECT_EQ(out[(size_t)2 * stride], RED_CLEARED);
    EXPECT_EQ(out[(size_t)3 * stride + SW - 1], RED_CLEARED);
    EXPECT_EQ(out[SW], 0x12345678u) << "the stride's gap is left alone";
    // Rows beyond the surface are clamped away.
    EXPECT_EQ(gb->render_wide_display(out.data(), stride * 4, 0, 510, 8), SW * 4);
    EXPECT_EQ(gb->render_wide_display(out.data(), stride * 4, 7, 0, 1), 0) << "no surface at 7";
    // An output narrower than the surface gets each row's left part, nothing past it.
    const int narrow = SW - 40;
    std::vector<uint32_t> cut((size_t)narrow * 4 + 40, 0x12345678);
    EXPECT_EQ(gb->render_wide_display(cut.data(), narrow * 4, 0, 2, 2), narrow * 4);
    EXPECT_EQ(cut[0], 0xFF0000FFu);
    EXPECT_EQ(cut[(size_t)2 * narrow], RED_CLEARED);
    EXPECT_EQ(cut[(size_t)4 * narrow - 1], RED_CLEARED);
    for (size_t i = (size_t)narrow * 4; i < cut.size(); i++) ASSERT_EQ(cut[i], 0x12345678u) << "written past at " << i;
    // Dumps: the whole surface, or the whole rows that fit.
    std::vector<uint32_t> dump((size_t)SW * SH);
    int w = 0, h = 0;
    EXPECT_EQ(gb->wide_dump_full(dump.data(), 0, &w, &h, 0), SW * SH);
    EXPECT_EQ(w, SW);
    EXPECT_EQ(h, SH);
    EXPECT_EQ(dump[(size_t)6 * SW + 5], RED_CLEARED);
    EXPECT_EQ(dump[(size_t)(SH - 1) * SW], 0xFF0000FFu);
    EXPECT_EQ(gb->wide_dump_full(dump.data(), SW * 10 + 3, &w, &h, 0), SW * 10);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(gb->wide_dump_full(dump.data(), SW - 1, &w, &h, 0), 0);
}

TEST_F(GlWideTest, OperationsWithoutAPipelineDoNothing) {
    gb->init(vram.data());
    gb->wide_configure(W, M);
    gb->wide_set_target(0);
    gb->wide_clear(0, 0, 10, RED);
    std::vector<uint32_t> out((size_t)W * 10);
    EXPECT_EQ(gb->render_wide_display(out.data(), W * 4, 0, 0, 10), 0);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0);
}

TEST_F(GlWideTest, WidePresentShowsTheSurfaceAndSkipsUnchangedFrames) {
    egl.window_w = W, egl.window_h = 240;
    vram = textured_vram();
    ASSERT_TRUE(start(1));
    gl_renderer_set_display_aspect(W, 240);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "no wide width";
    gb->set_draw_area(0, 0, INNER - 1, 239);
    gb->wide_configure(W, M);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "no surface";
    gb->wide_set_target(0);
    gb->wide_clear(0, 0, 240, 0x7C00);
    gb->draw_flat_rect(10, 10, 20, 20, RED);  // centre, through the centre copy
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    EXPECT_EQ(pixel(0, 0), 0x0000FFu) << "the left margin";
    EXPECT_EQ(pixel(W - 1, 239), 0x0000FFu);
    EXPECT_EQ(pixel(M + 15, 15), 0xF80000u);
    GlPresentEntry e{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
    EXPECT_EQ(e.path, GL_PRESENT_WIDE);
    EXPECT_EQ(e.src[2], W);
    // After the forced presents an unchanged frame is skipped, a draw is not.
    for (int i = 0; i < 10; i++) gl_renderer_present_wide_fbo(0, 0, 240, 0);
    gl_renderer_present_probe_reset();
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    uint64_t skips = 0, swaps = 0;
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    EXPECT_EQ(skips, 1u);
    EXPECT_EQ(swaps, 0u);
    gb->draw_flat_rect(10, 10, 4, 4, 0x7FFF);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 1u);
}

TEST_F(GlWideTest, AblationSwitchesLeaveOutWideWork) {
    begin();
    gl_renderer_set_ws_ablate(1);  // no wide drawing, clears or fills
    gb->wide_clear(0, 0, 8, RED);
    gb->draw_flat_rect(0, 20, INNER, 4, RED);
    gb->draw_flat_triangle(-40, 40, 0, 40, -40, 60, RED);
    std::vector<uint32_t> s = surface();
    EXPECT_EQ(at(s, 0, 2), EMPTY);
    EXPECT_EQ(at(s, 0, 21), EMPTY);
    EXPECT_EQ(at(s, 20, 42), EMPTY);
    EXPECT_EQ(at(s, M + 10, 21), RED_DRAWN) << "the centre still comes from the image";
    gl_renderer_set_ws_ablate(2);  // the set-up is kept, the second draw is not
    second_draws();
    gb->draw_flat_triangle(-40, 40, 0, 40, -40, 60, RED);
    EXPECT_EQ(second_draws(), 1u);
    EXPECT_EQ(at(surface(), 20, 42), EMPTY);
    gl_renderer_set_ws_ablate(0);
    gb->draw_flat_triangle(-40, 40, 0, 40, -40, 60, RED);
    EXPECT_EQ(at(surface(), 20, 42), RED_DRAWN);
}

TEST_F(GlWideTest, BlendedWidePresentCapturesTheSurfaceForTheHoldPicture) {
    egl.window_w = W, egl.window_h = 240;
    vram = textured_vram();
    ASSERT_TRUE(start(1));
    gl_renderer_set_display_aspect(W, 240);
    gb->set_draw_area(0, 0, INNER - 1, 239);
    gb->wide_configure(W, M);
    gb->wide_set_target(0);
    gb->wide_clear(0, 0, 240, 0x7C00);
    g_host.weights = {1.0f};
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 144, 0, 60, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    GlPresentEntry e{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
    EXPECT_EQ(e.path, GL_PRESENT_BLENDED);
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(pixel(0, 0), 0x0000FFu) << "the held picture has the margins";
    EXPECT_EQ(pixel(W - 1, 120), 0x0000FFu);
}
