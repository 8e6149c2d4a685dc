// GP0 drawing primitives: decoding, limits, draw offset, area rejection and
// the backend calls they become.
#include "tests/gpu/gpu_test_support.h"
#include "tests/gpu/recording_backend.h"

#include "gpu/gte/gte_precision.h"
#include "gpu/pgxp/pgxp.h"
#include "gpu/processor/gpu_primitives.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/widescreen.h"

namespace {

// Feeds GP0 drawing packets to the processor and checks which backend calls come out, with which
// arguments, and which packets are dropped. Calls land in g_backend_calls; calls_named picks them
// by name, and clearing the log separates one step of a test from the next. Draw offset, drawing
// area, texture page and packet source persist between packets, so later steps rely on earlier
// ones. Some tests swap in a table with their own hook to see precise positions, or drop the
// recorder to look at pixels.
uint32_t prim_xy(int x, int y) { return (uint32_t)((y & 0x7FF) << 16 | (x & 0x7FF)); }

// Opens the drawing area before each test, so a missing call comes from a size limit or from an
// area that the test set itself.
class Primitives : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // The bottom right corner is inclusive. These words go out before the recorder is
        // installed, so they leave nothing in the log that some tests compare as a whole.
        gp0({0xE3000000, 0xE4000000 | (511 << 10) | 1023});  // whole VRAM
        use_recording_backend();
    }
};

}  // namespace

TEST_F(Primitives, FlatTriangleSizeLimit) {
    gp0({0x20001F00, prim_xy(-512, 0), prim_xy(512, 0), prim_xy(0, 10)});
    EXPECT_TRUE(calls_named("flat_tri").empty()) << "X range 1024 is dropped";
    // The limit is on the distance between corners: 512 - (-511) = 1023 is the widest that passes,
    // one less than the triangle above.
    gp0({0x20001F00, prim_xy(-511, 0), prim_xy(512, 0), prim_xy(0, 10)});
    EXPECT_EQ(calls_named("flat_tri").size(), 1u);
    gp0({0x20001F00, prim_xy(0, 0), prim_xy(1, 0), prim_xy(0, 512)});
    EXPECT_EQ(calls_named("flat_tri").size(), 1u) << "Y range 512 is dropped";
}

TEST_F(Primitives, TriangleGetsTheDrawOffsetAndIsRejectedOutsideTheArea) {
    gp0({0xE5000000 | (20 << 11) | 10});
    // Command 22h is semi-transparent, hence the semi call with 1. Red 0x10 loses three bits and
    // becomes 2, and every corner moves by (10, 20).
    gp0({0x22000010, prim_xy(0, 0), prim_xy(4, 0), prim_xy(0, 4)});
    std::vector<BackendCall> expected = {
        {"semi", {1, 0}},
        {"flat_tri", {10, 20, 14, 20, 10, 24, 0x2}},
    };
    // The whole log is compared, so the order counts too: the blending state must reach the
    // backend before the triangle.
    EXPECT_EQ(g_backend_calls, expected);
    g_backend_calls.clear();
    // The offset still applies, so the triangle covers about (10, 20) to (14, 24), well above and
    // left of the new area.
    gp0({0xE3000000 | (100 << 10) | 100});
    gp0({0x20000010, prim_xy(0, 0), prim_xy(4, 0), prim_xy(0, 4)});
    EXPECT_TRUE(g_backend_calls.empty() || calls_named("flat_tri").empty());
}

TEST_F(Primitives, GouraudAndTexturedTrianglesPassTheirWords) {
    // Flat and gouraud colours are cut to five bits per channel: F8 in red, green and blue becomes
    // 0x1F, 0x3E0 and 0x7C00.
    gp0({0x300000F8, prim_xy(0, 0), 0x0000F800, prim_xy(8, 0), 0x00F80000, prim_xy(0, 8)});
    EXPECT_EQ(calls_named("gouraud_tri"),
              (std::vector<BackendCall>{{"gouraud_tri", {0, 0, 0x1F, 8, 0, 0x3E0, 0, 8, 0x7C00}}}));
    // A texture word holds U in its low byte and V in the next. The upper half carries the CLUT
    // with the first vertex and the page with the second, so 0x7FC50201 is U 1, V 2, CLUT 7FC5.
    gp0({0x25808080, prim_xy(0, 0), 0x7FC50201, prim_xy(8, 0), 0x01A30403, prim_xy(0, 8), 0x00000605});
    std::vector<BackendCall> tex = calls_named("tex_tri");
    ASSERT_EQ(tex.size(), 1u);
    // CLUT 7FC5: X = 5 * 16, Y = 0x1FF; page 1A3 (9 bits).
    EXPECT_EQ(tex[0].args, (std::vector<long long>{0, 0, 1, 2, 8, 0, 3, 4, 0, 8, 5, 6, 80, 511, 0x1A3}));
    EXPECT_EQ(calls_named("mod"), (std::vector<BackendCall>{{"mod", {0x80, 0x80, 0x80, 1}}}));
    EXPECT_EQ(g_gpu.texpage_x, 3);
    EXPECT_EQ(g_gpu.texpage_colors, 3);
    gp0({0x35102030, prim_xy(0, 0), 0x00000000, 0x00405060, prim_xy(8, 0), 0x00000000, 0x00708090, prim_xy(0, 8),
         0x00000000});
    std::vector<BackendCall> st = calls_named("shaded_tex_tri");
    ASSERT_EQ(st.size(), 1u);
    // Each vertex takes five arguments, x, y, U, V and colour, so the first two colours are at 4
    // and 9. Here they keep their full 24 bits.
    EXPECT_EQ(st[0].args[4], 0x102030);
    EXPECT_EQ(st[0].args[9], 0x405060);
    EXPECT_EQ(st[0].args[18], 1) << "raw bit";
    EXPECT_EQ(calls_named("mod").size(), 1u) << "no modulation call for shaded textures";
}

TEST_F(Primitives, RejectedTexturedPolygonStillChangesTheDrawMode) {
    // The polygon is 1024 wide and dropped, but its page word 0x01FF is decoded all the same.
    // Skipping that would leave a wrong page for textured rectangles, which carry none of their
    // own.
    gp0({0x24000000, prim_xy(0, 0), 0, prim_xy(1024, 0), 0x01FF0000, prim_xy(0, 8), 0});
    EXPECT_TRUE(calls_named("tex_tri").empty());
    EXPECT_EQ(g_gpu.texpage_x, 15);
    EXPECT_EQ(g_gpu.texpage_y, 1);
    EXPECT_EQ(g_gpu.semi_transparency, 3);
    EXPECT_EQ(g_gpu.texpage_colors, 3);
}

TEST_F(Primitives, QuadWithOneOversizedTriangleDrawsTheOther) {
    // P0 far left makes (P0, P1, P2) 1024 wide; (P1, P2, P3) is small.
    gp0({0x28000010, prim_xy(-1004, 0), prim_xy(20, 0), prim_xy(0, 10), prim_xy(20, 10)});
    // The second triangle is passed on as P2, P1, P3, not in packet order; the complete quad below
    // shows the same.
    EXPECT_EQ(calls_named("flat_tri"), (std::vector<BackendCall>{{"flat_tri", {0, 10, 20, 0, 20, 10, 0x2}}}));
    g_backend_calls.clear();
    // P3 at (30, 12) keeps the quad from being a rectangle, so it has to go out as two triangles.
    gp0({0x28000010, prim_xy(0, 0), prim_xy(20, 0), prim_xy(0, 10), prim_xy(30, 12)});
    std::vector<BackendCall> tris = calls_named("flat_tri");
    ASSERT_EQ(tris.size(), 2u);
    EXPECT_EQ(tris[0].args, (std::vector<long long>{0, 0, 20, 0, 0, 10, 0x2}));
    EXPECT_EQ(tris[1].args, (std::vector<long long>{0, 10, 20, 0, 30, 12, 0x2}));
}

TEST_F(Primitives, ScreenAlignedTexturedQuadBecomesASprite) {
    // 32x16 at (40, 50) with U 0..32, V 0..16.
    gp0({0x2C808080, prim_xy(40, 50), 0x00000000, prim_xy(72, 50), 0x00000020, prim_xy(40, 66), 0x00001000,
         prim_xy(72, 66), 0x00001020});
    EXPECT_EQ(calls_named("tex_rect"), (std::vector<BackendCall>{{"tex_rect", {40, 50, 32, 16, 0, 0, 0, 0, 0}}}));
    g_backend_calls.clear();
    // The same quad mirrored: U runs from 32 down to 0. The scaled call receives both ends of each
    // axis, U 32 to 0 and V 0 to 16.
    gp0({0x2C808080, prim_xy(40, 50), 0x00000020, prim_xy(72, 50), 0x00000000, prim_xy(40, 66), 0x00001020,
         prim_xy(72, 66), 0x00001000});
    EXPECT_EQ(calls_named("tex_rect_scaled"),
              (std::vector<BackendCall>{{"tex_rect_scaled", {40, 50, 32, 16, 32, 0, 0, 16, 0, 0, 0}}}));
}

TEST_F(Primitives, SemiTransparentAxisAlignedFlatQuadIsOneRectangle) {
    // A semi-transparent pixel drawn twice would be blended twice; one rectangle has no shared
    // diagonal where that could happen. Its size is the corner distance, 30 - 10 by 20 - 10.
    gp0({0x2A000010, prim_xy(10, 10), prim_xy(30, 10), prim_xy(10, 20), prim_xy(30, 20)});
    EXPECT_EQ(calls_named("flat_rect"), (std::vector<BackendCall>{{"flat_rect", {10, 10, 20, 10, 0x2}}}));
    EXPECT_TRUE(calls_named("flat_tri").empty());
}

TEST_F(Primitives, LinesAndTheirLimits) {
    gp0({0x400000F8, prim_xy(0, 0), prim_xy(1023, 0)});
    EXPECT_EQ(calls_named("line"), (std::vector<BackendCall>{{"line", {0, 0, 1023, 0, 0x1F}}}));
    gp0({0x400000F8, prim_xy(-1, 0), prim_xy(1023, 0)});
    EXPECT_EQ(calls_named("line").size(), 1u) << "X range 1024 is dropped";
    gp0({0x500000F8, prim_xy(0, 0), 0x0000F800, prim_xy(5, 5)});
    EXPECT_EQ(calls_named("shaded_line"), (std::vector<BackendCall>{{"shaded_line", {0, 0, 0x1F, 5, 5, 0x3E0}}}));
}

TEST_F(Primitives, RectangleSizesAndAreaTests) {
    // Too large a size is cut, not dropped as with triangles: width 1024 becomes 1023 and height
    // 1024 becomes 511.
    gp0({0x600000F8, prim_xy(0, 0), 0x04000400});
    EXPECT_EQ(calls_named("flat_rect"), (std::vector<BackendCall>{{"flat_rect", {0, 0, 1023, 511, 0x1F}}}));
    g_backend_calls.clear();
    gp0({0x60000000, prim_xy(0, 0), 0x00050000});  // width 0: dropped
    gp0({0xE3000000 | (100 << 10) | 100, 0xE4000000 | (200 << 10) | 200});
    // Whether a rectangle outside the area is dropped depends on its kind, so these four packets
    // must not be treated alike.
    gp0({0x78000000, prim_xy(0, 0)});              // 16x16 outside the area: drawn anyway
    gp0({0x6C808080, prim_xy(0, 0), 0x00000000});  // textured dot outside: drawn anyway
    gp0({0x70000000, prim_xy(0, 0)});              // 8x8 outside: dropped
    gp0({0x68000000, prim_xy(100, 100)});          // dot inside: drawn
    std::vector<BackendCall> expected_flat = {{"flat_rect", {0, 0, 16, 16, 0}}, {"flat_rect", {100, 100, 1, 1, 0}}};
    EXPECT_EQ(calls_named("flat_rect"), expected_flat);
    EXPECT_EQ(calls_named("tex_rect").size(), 1u);
}

TEST_F(Primitives, TexturedRectangleUsesTheCurrentPageAndItsClut) {
    // Rectangles have no page word and take the page from E1h: X 5, Y bit 4, blending mode 1 in
    // bits 5 and 6, colour depth 2 in bits 7 and 8.
    gp0({0xE1000000 | 2 << 7 | 1 << 5 | 1 << 4 | 5});
    gp0({0xE5000000 | (2 << 11) | 1});
    // Command 65h is opaque and raw, so semi gets 0 with mode 1 and mod ends in 1. The offset (1,
    // 2) moves (10, 10) to (11, 12), and 0x3412 splits into U 0x12 and V 0x34.
    gp0({0x65404040, prim_xy(10, 10), 0x7FC53412, 0x00200030});
    std::vector<BackendCall> expected = {
        {"mod", {0x40, 0x40, 0x40, 1}},
        {"semi", {0, 1}},
        {"tex_rect", {11, 12, 0x30, 0x20, 0x12, 0x34, 80, 511, 5 | 1 << 4 | 1 << 5 | 2 << 7}},
    };
    EXPECT_EQ(g_backend_calls, expected);
}

TEST_F(Primitives, TextureCorrectionFallsBackToAffineWithoutASource) {
    gpu_texture_correction_set(1);
    EXPECT_EQ(pgxp_enabled(), 1);
    uint64_t total0, used0, no_source0;
    // The counters run on between tests, so the checks compare with the values read here.
    gpu_texture_correction_stats(&total0, &used0, nullptr, &no_source0, nullptr);
    // Source -1 means that no address is known for the packet, so its vertex words cannot be
    // looked up.
    gpu_set_gp0_source(-1);
    gp0({0x24808080, prim_xy(0, 0), 0, prim_xy(8, 0), 0, prim_xy(0, 8), 0});
    uint64_t total, used, no_source;
    gpu_texture_correction_stats(&total, &used, nullptr, &no_source, nullptr);
    EXPECT_EQ(total, total0 + 1);
    EXPECT_EQ(no_source, no_source0 + 1);
    EXPECT_EQ(used, used0);

    // With depths known for all three vertex words the weights are normalised to 1.
    // (Precise shadows stored from the GTE into the packet's vertex words.)
    const uint32_t words[3] = {prim_xy(0, 0), prim_xy(8, 0), prim_xy(0, 8)};
    // Vertex words sit at 1, 3 and 5 of the packet, between the texture words, so the addresses
    // are 0x80001004, 0x8000100C and 0x80001014. GTE register 14 holds the newest projected point,
    // so each push must be stored before the next one. The depths are 100, 300 and 500.
    for (int k = 0; k < 3; k++) {
        pgxp_gte_push_sxy(0, 0, uint16_t(100 * (2 * k + 1)), words[k]);
        pgxp_store_gte_reg(0x80001000u + 4 * (2 * k + 1), 14);
    }
    // The source is the address of the command word; vertex addresses are counted from it and must
    // match those stored above.
    gpu_set_gp0_source(0x80001000);
    int hits = gpu_texture_correction_hits();
    gp0({0x24808080, prim_xy(0, 0), 0, prim_xy(8, 0), 0, prim_xy(0, 8), 0});
    gpu_texture_correction_stats(nullptr, &used, nullptr, nullptr, nullptr);
    EXPECT_EQ(used, used0 + 1);
    EXPECT_EQ(gpu_texture_correction_hits(), hits + 1);
    gpu_texture_correction_set(0);
    EXPECT_EQ(pgxp_enabled(), 0);
}

TEST_F(Primitives, PrecisePositionsFollowTheDrawOffset) {
    std::vector<long long> seen;
    // The hook is a lambda without captures, so it reaches the local vector through this static
    // pointer.
    static std::vector<long long> *s_seen;
    s_seen = &seen;
    // A copy, so that one entry can be replaced without changing the shared table; it is static
    // because the backend is given its address.
    static GpuBackend table = *recording_backend();
    table.set_precise_triangle = [](int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        *s_seen = {valid, x0, y0, x1, y1, x2, y2};
    };
    gr_set_backend_table(&table);
    gte_geometry_correction_set(1);
    pgxp_set_enabled(1);  // vertex 0 at (0.5, 0.25), stored from the GTE into its word
    pgxp_gte_push_sxy(0x8000, 0x4000, 0, prim_xy(0, 0));
    pgxp_store_gte_reg(0x80002004, 14);
    gp0({0xE5000000 | (1 << 11) | 2});
    gpu_set_gp0_source(0x80002000);
    gp0({0x20000000, prim_xy(0, 0), prim_xy(8, 0), prim_xy(0, 8)});
    // Positions are 16.16 fixed point. Vertex 0 is 0.5 + 2 = 2.5, or 0x28000, and 0.25 + 1 = 1.25,
    // or 0x14000. The other two have no shadow and use their whole coordinates plus the offset: 8
    // + 2 = 10 is 0xA0000.
    EXPECT_EQ(seen, (std::vector<long long>{1, 0x28000, 0x14000, 0xA0000, 0x10000, 0x20000, 0x90000}));
}

TEST_F(Primitives, VerticesWithoutShadowsTakeTheirPositionFromTheGeometryCache) {
    static std::vector<long long> seen;
    seen.clear();
    static GpuBackend table = *recording_backend();
    table.set_precise_triangle = [](int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        seen = {valid, x0, y0, x1, y1, x2, y2};
    };
    gr_set_backend_table(&table);
    gte_geometry_correction_set(1);
    // A projection recorded (4.25, 0.375) for screen word (4, 0); the packet's
    // word was written by a path the shadows do not follow.
    PSXTovrel::GTE::geometry_correction_store(prim_xy(4, 0), 0x44000, 0x6000);
    gpu_set_gp0_source(0x80003000);
    gp0({0x20000000, prim_xy(4, 0), prim_xy(8, 0), prim_xy(0, 8)});
    // One cached vertex is enough for valid to be 1; the other two fall back to their integer
    // coordinates, 8 becoming 0x80000.
    EXPECT_EQ(seen, (std::vector<long long>{1, 0x44000, 0x6000, 0x80000, 0, 0, 0x80000}));
    gte_geometry_correction_set(0);
    gp0({0x20000000, prim_xy(4, 0), prim_xy(8, 0), prim_xy(0, 8)});
    EXPECT_EQ(seen[0], 0) << "correction off: integer positions only";
}

TEST_F(Primitives, FullDisplayFlatQuadIsOneRectangleWidenedInNativeWideMode) {
    gp0({0x28000010, prim_xy(0, 0), prim_xy(320, 0), prim_xy(0, 240), prim_xy(320, 240)});
    EXPECT_EQ(calls_named("flat_rect"), (std::vector<BackendCall>{{"flat_rect", {0, 0, 320, 240, 0x2}}}));
    g_backend_calls.clear();
    gp1(0x08000001);  // 320 wide: 53 columns each side at 16:9
    ws_engage(2);
    gp0({0x28000010, prim_xy(0, 0), prim_xy(320, 0), prim_xy(0, 240), prim_xy(320, 240)});
    // The margins come from the 16:9 width of 240 lines, 240 * 16 / 9 = 426: (426 - 320) / 2 = 53.
    // X moves left by 53 and the width grows by 106.
    EXPECT_EQ(calls_named("flat_rect"), (std::vector<BackendCall>{{"flat_rect", {-53, 0, 426, 240, 0x2}}}));
}

TEST_F(Primitives, NativeWideModeWidensTheAreaOfADisplayedBuffer) {
    gp0({0xE3000000, 0xE4000000 | (239 << 10) | 319});
    gp0({0x20000010, prim_xy(330, 10), prim_xy(340, 10), prim_xy(330, 20)});
    EXPECT_TRUE(calls_named("flat_tri").empty()) << "right of the plain area";
    ws_engage(2);
    gpu_write_gp1(0x05000000);  // display start X 0 is a known buffer
    gpu_write_gp1(0x08000001);  // 320 wide: the area reaches 0 + 53 + 320 - 1
    // The range spans 3168 - 608 = 2560 clocks, which at 8 clocks per pixel is 320 pixels.
    gpu_write_gp1(0x06000000 | 3168 << 12 | 608);
    gp0({0x20000010, prim_xy(330, 10), prim_xy(340, 10), prim_xy(330, 20)});
    EXPECT_EQ(calls_named("flat_tri").size(), 1u) << "inside the right margin";
    // The widened area ends at column 372, so a triangle from 380 on is still rejected and the
    // count stays at 1.
    gp0({0x20000010, prim_xy(380, 10), prim_xy(390, 10), prim_xy(380, 20)});
    EXPECT_EQ(calls_named("flat_tri").size(), 1u) << "beyond the margin";
}

TEST_F(Primitives, EightBitTexturedQuadDrawsThroughItsClut) {
    // Takes the recorder out, since this test checks the pixels that end up in vram.
    gr_set_backend_table(nullptr);
    // 8-bit texels 0..3 at page X 640 (page 10), CLUT at (0, 400).
    vram[0][640] = 0x0100;
    // Each VRAM pixel holds two 8-bit indices, low byte first: index 2, then 3.
    vram[0][641] = 0x0302;
    vram[400][0] = 0x0000;
    vram[400][1] = 0x001F;
    vram[400][2] = 0x03E0;
    vram[400][3] = 0x7C00;
    // The CLUT half holds the row from bit 6 up and the column divided by 16 below it. In the page
    // half, 10 is X in steps of 64 and 1 << 7 selects 8-bit texels.
    uint32_t clut = (uint32_t)(400 << 6) << 16, page = (uint32_t)(10 | 1 << 7) << 16;
    // Command 2Dh draws the texture raw, so the zero colour in its low bits does not turn the
    // texels black.
    gp0({0x2D000000, prim_xy(0, 100), clut | 0x0000, prim_xy(4, 100), page | 0x0004, prim_xy(0, 101), 0x0100,
         prim_xy(4, 101), 0x0104});
    EXPECT_EQ(vram[100][0], 0x7FFF & 0) << "index 0 maps to the transparent 0x0000";
    EXPECT_EQ(vram[100][1], 0x001F);
    EXPECT_EQ(vram[100][2], 0x03E0);
    EXPECT_EQ(vram[100][3], 0x7C00);
}
