// Guest-code cull and bound hooks: identities without a margin, the widened
// answers at 16:9, the site tables and the automatic screen-cull scan.
#include "gpu/widescreen/widescreen.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

// MIPS encodings for the scan tables.
constexpr uint32_t slti(uint32_t rt, uint32_t rs, uint32_t imm) { return 10u << 26 | rs << 21 | rt << 16 | imm; }
// The immediate is ORed in unmasked, here as in slti, so a negative bound must already be cut to
// 16 bits, as 0xFFE0 is for -32. A full 32-bit value would run into the register and opcode
// fields.
constexpr uint32_t sltiu(uint32_t rt, uint32_t rs, uint32_t imm) { return 11u << 26 | rs << 21 | rt << 16 | imm; }
// The branch offset of 4 is a filler; the pattern cases vary just the tested register.
constexpr uint32_t bltz(uint32_t rs) { return 1u << 26 | rs << 21 | 4; }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x21; }
// Operand order matters: this is rs - rt, so subu(9, 5, 4) is the reverse difference of subu(9, 4,
// 5), which one of the BLTZ cases depends on.
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x23; }
constexpr uint32_t kNop = 0;

// Puts the GPU in the 320-pixel mode that the expected margins are worked out for: at 16:9 the
// picture is 320 * 4 / 3 = 426 wide, so M = (426 - 320) / 2 = 53 a side. The engine's settings
// live outside the fixture object, which is why TearDown resets them.
class WsHooks : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        gp1(0x08000001);
    }
    void TearDown() override {
        gpu_ws_engine_reset();
        GpuTest::TearDown();
    }
};

// Every value hook at one margin: the guest's own answer where it is 0 or less.
struct HookAnswers {
    // These are outcomes of the guest's compares, not visibility flags: slti_360 turning true
    // means 360 now passes the right bound, while bltz_40 turning false means -40 is no longer
    // past the left one.
    bool slti_360, slti_lower, bltz_40, bltz_60, sltiu_wrapped, vxrange;
    uint32_t player, plane;
    int32_t depth_neg, depth_pos;
    uint32_t xclip;
};

HookAnswers answers() {
    // Filled by position, so the calls must stay in field order; two neighbours of the same type
    // would swap without a compile error. 0x00010005 is 65541 as a full word, which fails < 320,
    // but 5 in its low half, which passes once the margin is added.
    return {psx_ws_cull_slti(360, 320),
            psx_ws_cull_slti_lower(uint32_t(-60), slti(2, 4, 0xFFE0)),  // v < -32 (- M)
            psx_ws_cull_bltz(uint32_t(-40)),
            psx_ws_cull_bltz(uint32_t(-60)),
            psx_ws_cull_sltiu(0x00010005, 320),
            psx_ws_cull_vxrange(uint32_t(-20) & 0xFFFF, sltiu(2, 4, 320)),
            psx_ws_player_x_bound(160),
            psx_ws_plane_nx(uint32_t(-1000)),
            psx_ws_depth_bound(-5),
            psx_ws_depth_bound(5),
            psx_ws_xclip_bound(77)};
}

// The first three rows share one set of answers because M is 0 in each: mode 0, an aspect equal to
// 4:3, and 5:4, whose -9 is lifted to 0 by the guard of 9. In the last row depth scales the
// opposite way to the plane: 5 * 48 / 36 = 6.67, rounded to 7.
TEST_F(WsHooks, ValueHooksPerMargin) {
    struct Case {
        const char *name;
        int num, den, mode, guard;
        HookAnswers want;
    } cases[] = {
        {"off", 16, 9, 0, 0, {false, true, true, true, false, false, 160, uint32_t(-1000), -5, 5, 77}},
        {"4:3", 4, 3, 1, 0, {false, true, true, true, false, false, 160, uint32_t(-1000), -5, 5, 77}},
        {"5:4 guard 9", 5, 4, 1, 9, {false, true, true, true, false, false, 160, uint32_t(-1000), -5, 5, 77}},
        // M = 53: 360 < 373, -60 < -85 no, -40 >= -53, -60 < -53, 5 + 53 < 426,
        // (-20 + 53) & 0xFFFF < 426, 160 * 426 / 320, -1000 * 36 / 48 rounded.
        {"16:9", 16, 9, 1, 0, {true, false, false, true, true, true, 213, uint32_t(-750), -7, 7, 0x7FFFFFFF}},
    };
    for (const Case &c : cases) {
        gpu_ws_engine_reset();
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        // Full 2D makes the frame count as widescreen without any 3D or sprite activity; otherwise
        // it would be shown plain 4:3 and the margin would be 0 even at 16:9.
        gpu_ws_set_full_2d(1);
        gpu_ws_set_cull_guard_pixels(c.guard);
        const HookAnswers a = answers();
        EXPECT_EQ(a.slti_360, c.want.slti_360) << c.name;
        EXPECT_EQ(a.slti_lower, c.want.slti_lower) << c.name;
        EXPECT_EQ(a.bltz_40, c.want.bltz_40) << c.name;
        EXPECT_EQ(a.bltz_60, c.want.bltz_60) << c.name;
        EXPECT_EQ(a.sltiu_wrapped, c.want.sltiu_wrapped) << c.name;
        EXPECT_EQ(a.vxrange, c.want.vxrange) << c.name;
        EXPECT_EQ(a.player, c.want.player) << c.name;
        EXPECT_EQ(a.plane, c.want.plane) << c.name;
        EXPECT_EQ(a.depth_neg, c.want.depth_neg) << c.name;
        EXPECT_EQ(a.depth_pos, c.want.depth_pos) << c.name;
        EXPECT_EQ(a.xclip, c.want.xclip) << c.name;
    }
    // Rounding is symmetric about zero: t = v * 48, d = 36.
    EXPECT_EQ(psx_ws_depth_bound(-3), -4);  // -144/36 = -4 exactly
    // Both depth checks run under the 16:9 settings that the last table row leaves behind, so that
    // row must stay last.
    EXPECT_EQ(psx_ws_depth_bound(3), 4);
}

TEST_F(WsHooks, CullKeepSitesForceTheirResultOnlyWithAMargin) {
    // The three arrays run in parallel: entry i ties an address to the instruction expected there
    // and to the result to force.
    const uint32_t addrs[] = {0x80012340, 0x80012344};
    const uint32_t words[] = {slti(2, 4, 320), slti(2, 5, 320)};
    const int32_t results[] = {1, 7};
    gpu_ws_set_cull_keep_sites(addrs, words, results, 2);
    // Starts at a value no call stores, so a hook that returns true without writing its result is
    // noticed.
    uint32_t out = 99;
    ws_engage(1, false);  // plain 4:3 frames: margin 0
    ASSERT_TRUE(psx_ws_cull_keep_site(0xA0012340, words[0], 0, &out));
    EXPECT_EQ(out, 0u) << "the guest's result while M < 1";
    EXPECT_FALSE(psx_ws_cull_keep_site(0x80012340, words[1], 0, &out)) << "another instruction";
    ws_engage(1);
    // The same site is asked for through three address segments in this test (0xA0..., 0x80... and
    // 0x00...), so the lookup has to compare physical addresses. The instruction word must match
    // as well, since guest memory can hold other code at that address later.
    ASSERT_TRUE(psx_ws_cull_keep_site(0x00012340, words[0], 0, &out));
    EXPECT_EQ(out, 1u);
    ASSERT_TRUE(psx_ws_cull_keep_site(0x80012344, words[1], 1, &out));
    EXPECT_EQ(out, 1u) << "forced results are stored as 0 or 1";
    EXPECT_EQ(psx_ws_cull_keep_result(0, 0), 0u);
    EXPECT_EQ(psx_ws_cull_keep_result(1, 0), 0u);
}

TEST_F(WsHooks, SiteTablesKeepTheFirst64PhysicalAddresses) {
    std::vector<uint32_t> sites;
    // Six sites more than a table holds, 4 bytes apart, so the last one kept is index 63 and index
    // 64 is the first to be dropped.
    for (uint32_t i = 0; i < 70; i++) sites.push_back(0x80020000 + 4 * i);
    using Setter = void (*)(const uint32_t *, int);
    using Test = bool (*)(uint32_t);
    const std::pair<Setter, Test> tables[] = {
        {gpu_ws_set_slti_lower_cull_sites, psx_ws_is_cull_slti_lower_site},
        {gpu_ws_set_negsub_cull_sites, psx_ws_is_cull_negsub_site},
        {gpu_ws_set_vxrange_cull_sites, psx_ws_is_cull_vxrange_site},
        {gpu_ws_set_depth_cull_sites, psx_ws_is_cull_depth_site},
        {gpu_ws_set_plane_nx_sites, psx_ws_is_cull_plane_nx_site},
        {gpu_ws_set_xclip_load_sites, psx_ws_is_cull_xclip_load_site},
    };
    for (const auto &[set, is_site] : tables) {
        set(sites.data(), 70);
        EXPECT_TRUE(is_site(0x80020000));
        EXPECT_TRUE(is_site(0xA0020000 + 4 * 63)) << "any segment";
        EXPECT_FALSE(is_site(0x80020000 + 4 * 64)) << "the 65th is cut";
        set(sites.data(), -3);
        // A negative count empties the table instead of being taken as a size or leaving the old
        // sites in place.
        EXPECT_FALSE(is_site(0x80020000));
    }
    // Three address and count pairs in one call, one site each, so a site that landed in the wrong
    // table would show up below.
    gpu_ws_set_explicit_cull_sites(sites.data(), 1, sites.data() + 1, 1, sites.data() + 2, 1);
    EXPECT_TRUE(psx_ws_is_cull_bias_site(0x80020000));
    EXPECT_TRUE(psx_ws_is_cull_slti_site(0x80020004));
    EXPECT_TRUE(psx_ws_is_cull_range_site(0x80020008));
    EXPECT_FALSE(psx_ws_is_cull_range_site(0x80020000));
    const uint32_t lui = 0x3C020140;
    gpu_ws_set_signed_x_bound_sites(sites.data(), &lui, 1);
    EXPECT_TRUE(psx_ws_is_signed_x_bound_site(0x80020000, lui));
    // A signed bound site is tied to its exact LUI word; the right address with a different
    // immediate does not match.
    EXPECT_FALSE(psx_ws_is_signed_x_bound_site(0x80020000, lui + 1));
}

TEST_F(WsHooks, ScreenCullScanNeedsAWidthAndAHeightCompare) {
    struct Case {
        const char *name;
        std::vector<uint32_t> words;
        bool found;
    } cases[] = {
        {"width and height", {slti(2, 4, 320), kNop, sltiu(3, 5, 241)}, true},
        {"width only", {slti(2, 4, 320), slti(2, 4, 321)}, false},
        {"height only", {slti(2, 4, 224), kNop}, false},
        {"immediate taken unsigned", {slti(2, 4, 320), slti(2, 4, uint32_t(-224) & 0xFFFF)}, false},
        {"empty", {}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(psx_ws_func_has_screen_cull(c.words.data(), uint32_t(c.words.size())), c.found) << c.name;
    const uint32_t w = 400, h = 300;
    // The given lists replace the built-in ones rather than adding to them, so 320 stops being a
    // width afterwards.
    gpu_ws_set_cull_imms(&w, 1, &h, 1);
    const uint32_t own[] = {slti(2, 4, 400), slti(2, 4, 300)};
    EXPECT_TRUE(psx_ws_func_has_screen_cull(own, 2));
    EXPECT_TRUE(psx_ws_is_cull_w_imm(400));
    EXPECT_FALSE(psx_ws_is_cull_w_imm(320));
}

// Two shapes are recognised. One has a width compare in the delay slot. The other is the
// off-screen test of an object at x with half-width r: x + r < 0 at the BLTZ, then x - r compared
// with the width. There the ADDU must write the tested register and the SUBU must take the same
// operands in the same order.
TEST_F(WsHooks, BltzPatterns) {
    struct Case {
        const char *name;
        std::vector<uint32_t> words;
        // Position of the BLTZ in the words. When it is the last word, its delay slot lies outside
        // the window and must not be read.
        uint32_t index;
        int32_t found;
    } cases[] = {
        {"SLTI 320 in the delay slot", {bltz(4), slti(2, 4, 320)}, 0, 1},
        {"SLTIU 321 in the delay slot", {bltz(4), sltiu(2, 4, 321)}, 0, 1},
        {"delay slot past the window", {kNop, bltz(4)}, 1, 0},
        {"ADDU before, SUBU and SLTI after", {addu(8, 4, 5), bltz(8), kNop, subu(9, 4, 5), slti(2, 9, 320)}, 1, 1},
        {"SLTI two words after the SUBU", {addu(8, 4, 5), bltz(8), subu(9, 4, 5), kNop, slti(2, 9, 320)}, 1, 1},
        {"SLTI three words after the SUBU", {addu(8, 4, 5), bltz(8), subu(9, 4, 5), kNop, kNop, slti(2, 9, 320)}, 1, 0},
        {"SUBU five words after",
         {addu(8, 4, 5), bltz(8), kNop, kNop, kNop, kNop, subu(9, 4, 5), slti(2, 9, 320)},
         1,
         0},
        {"SUBU with other operands", {addu(8, 4, 5), bltz(8), subu(9, 5, 4), slti(2, 9, 320)}, 1, 0},
        {"ADDU into another register", {addu(9, 4, 5), bltz(8), subu(9, 4, 5), slti(2, 9, 320)}, 1, 0},
        {"height compare in the delay slot", {bltz(4), slti(2, 4, 241)}, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(psx_ws_cull_bltz_at(c.words.data(), uint32_t(c.words.size()), c.index), c.found) << c.name;
}

}  // namespace
