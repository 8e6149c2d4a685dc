// The 22 GTE commands: vectors per command variant, projection edge cases and
// the hooks a projection reports to.
#include <gtest/gtest.h>

#include <cmath>

#include "gpu/gte/gte_divide.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "tests/gpu/gte_command_vectors.h"
#include "tests/gpu/gte_test_support.h"
#include "tests/support/case_name.h"

using namespace gte_test;

namespace {

// Runs GTE commands on a register set and checks data registers, FLAG and the side reports of a
// projection. The vector suite loads a common scene, lays a case's inputs over it and compares the
// registers after the run. The projection tests need a GPU that has been initialised, so their
// fixture sets one up before they build a register set. Two divide tests work on the reciprocal
// table and the quotient without running a command. The last test runs the 22 commands through two
// entry points and expects equal results.
void load_scene(Gte &g) {
    for (int n = 0; n < 32; ++n) {
        g.data[n] = kSceneData[n];
        g.ctrl[n] = kSceneCtrl[n];
    }
}

class GteCommandVectors : public ::testing::TestWithParam<CommandCase> {};

TEST_P(GteCommandVectors, ChangesExactlyTheExpectedRegisters) {
    const CommandCase &c = GetParam();
    Gte g;
    load_scene(g);
    for (auto [n, v] : c.data_in) g.data[n] = v;
    for (auto [n, v] : c.ctrl_in) g.ctrl[n] = v;
    // The inputs went straight into the arrays, past the register write rules. Bringing them into
    // canonical form before the snapshot keeps a mere change of form, such as a sign extension or
    // the SXYP mirror, from looking like an effect of the command.
    gte_regs_canonicalize(g.data, g.ctrl);
    uint32_t expected[32];
    for (int n = 0; n < 32; ++n) expected[n] = g.data[n];
    // Expected values start as the inputs, and just the listed outputs are replaced. A command
    // that disturbs a register its case does not list therefore fails too.
    for (auto [n, v] : c.data_out) expected[n] = v;

    ASSERT_TRUE(g.run(c.command));
    for (int n = 0; n < 32; ++n) EXPECT_EQ(g.data[n], expected[n]) << c.name << ": data register " << n;
    // FLAG is the one control register compared; it is kept apart because the expected array holds
    // data registers.
    EXPECT_EQ(g.ctrl[31], c.flag) << c.name << ": FLAG";
}

INSTANTIATE_TEST_SUITE_P(AllCommands, GteCommandVectors, ::testing::ValuesIn(kCommandCases),
                         psx_test::case_name<CommandCase>);

// Projections on a powered-on GPU with the widescreen engine off: the display
// mode decides whether X narrows (a 24-bit picture is a movie, left alone),
// and other tests in this process leave it in any mode.
class GteProjection : public ::testing::Test {
protected:
    // The backend table is reset before gpu_init, and the engine reset comes last, so a test
    // starts with ws_gte_count at zero.
    void SetUp() override {
        gr_set_backend_table(nullptr);
        gpu_init();
        gpu_ws_engine_reset();
    }
};

// A projection simple enough to follow by hand: identity rotation, no
// translation, H equal to the depth, so the quotient is exactly 1.0 (10000h).
TEST_F(GteProjection, IdentityProjectionByHand) {
    Gte g;
    g.wc(0, 0x1000);  // RT11
    g.wc(2, 0x1000);  // RT22
    g.wc(4, 0x1000);  // RT33
    // The screen offsets are 16.16 fixed point, so the centre is (160, 120). The matrix entries
    // above are 4.12, where 1000h is 1.0.
    g.wc(24, 160 << 16);
    g.wc(25, 120 << 16);
    g.wc(26, 1000);
    g.wc(27, static_cast<uint32_t>(-100));
    g.wc(28, 0x01000000);
    // X sits in the low half of VXY0 and Y in the high half; register 1 holds the depth.
    g.wd(0, pack16(100, 50));
    g.wd(1, 1000);
    ASSERT_TRUE(g.run(cmd(0x01)));
    // SX = 160 + 100 * 1.0 = 260 and SY = 120 + 50 * 1.0 = 170.
    EXPECT_EQ(g.rd(14), pack16(260, 170));
    EXPECT_EQ(g.rd(19), 1000u);
    EXPECT_EQ(g.mac(1), 100);
    EXPECT_EQ(g.mac(3), 1000);
    EXPECT_EQ(g.mac(0), -100 * 0x10000 + 0x01000000);
    // Depth cueing: MAC0 = -6553600 + 16777216 = 10223616, and shifted right by 12 this is 2496,
    // inside IR0's range of 0 to 1000h, so no saturation flag is raised.
    EXPECT_EQ(g.ir(0), 2496);
    EXPECT_EQ(g.flag(), 0u);
}

TEST_F(GteProjection, DivideOverflowWhenDepthIsZero) {
    Gte g;
    g.wc(26, 0);  // even H = 0 is not below 2 * SZ3 = 0
    ASSERT_TRUE(g.run(cmd(0x01)));
    EXPECT_EQ(g.rd(19), 0u);
    // Bit 17 is the divide overflow and bit 31 the error summary that follows from it. The mask
    // leaves the other FLAG bits unchecked.
    EXPECT_EQ(g.flag() & ((1u << 17) | (1u << 31)), (1u << 17) | (1u << 31));
}

TEST(GteDivide, TableMatchesTheNewtonConstruction) {
    // The same table built the other way: three Newton steps per entry.
    for (int x = 0x100; x <= 0x1FF; ++x) {
        // The steps converge on 40000h / x. For x = 100h, r goes 768, 960, 1020, 1023; halving
        // with rounding and subtracting 1 gives 1FFh, whose low byte FFh is entry 0.
        int64_t r = 0x400 - x;
        for (int i = 0; i < 3; ++i) r = ((0x80000 - x * r) * r) >> 18;
        EXPECT_EQ(s_gte_div_table[x - 0x100], (((r + 1) >> 1) - 1) & 0xFF) << "entry " << x - 0x100;
    }
    // The loop covers 256 entries, but the table has one more at index 256, which repeats its
    // neighbour.
    EXPECT_EQ(s_gte_div_table[256], s_gte_div_table[255]);
    EXPECT_EQ(s_gte_div_table[0], 0xFF);
    EXPECT_EQ(s_gte_div_table[256], 0);
}

TEST(GteDivide, QuotientStaysWithinOneOfTheTrueValue) {
    EXPECT_EQ(gte_unr_divide(1000, 1000), 0x10000u);
    EXPECT_EQ(gte_unr_divide(1, 1), 0x10000u);
    // FFFFh / 8000h is just under 2, the largest ratio the divide accepts: FFFFh * 2 = 1FFFEh.
    EXPECT_EQ(gte_unr_divide(0xFFFF, 0x8000), 0x1FFFEu);
    // Steps of 97 sample the 16-bit depth range, from 1 upwards, without running through every
    // value.
    for (uint32_t sz3 = 1; sz3 <= 0xFFFF; sz3 += 97) {
        for (uint32_t h : {0u, 1u, 155u, 300u, 1000u}) {
            // From H = 2 * SZ3 on the divide overflows, so there is no quotient to compare with
            // the true one.
            if (h >= 2 * sz3) continue;
            const double exact = std::ldexp(static_cast<double>(h), 16) / sz3;
            EXPECT_NEAR(gte_unr_divide(static_cast<uint16_t>(h), static_cast<uint16_t>(sz3)), exact, 1.0)
                << h << " / " << sz3;
        }
    }
}

TEST_F(GteProjection, ReportsProjectionsAndPreciseVertices) {
    Gte g;
    load_scene(g);
    // The PGXP count is not reset by the fixture, so the test measures its growth from here.
    const uint64_t produced = pgxp_produced();
    ASSERT_TRUE(g.run(cmd(0x01)));
    ASSERT_TRUE(g.run(cmd(0x30)));
    // RTPS projects one vertex and RTPT three, which makes four reports to both counters.
    EXPECT_EQ(ws_gte_count, 4u);
    ASSERT_EQ(pgxp_produced(), produced + 4);
    for (int i = 0; i < 3; i++) {
        uint32_t word;
        int32_t x, y;
        uint16_t z;
        int valid;
        pgxp_test_get_gte_sxy(i, &word, &x, &y, &z, &valid);
        EXPECT_EQ(valid, 1) << i;
        // RTPT has refilled the whole screen FIFO, so shadow i belongs to SXY0 + i (registers 12
        // to 14) and its depth to SZ1 + i (registers 17 to 19).
        EXPECT_EQ(word, g.rd(12 + i)) << i;
        EXPECT_EQ(z, g.rd(17 + i)) << i;
        const int16_t sx = (int16_t)(g.rd(12 + i) & 0xFFFF);
        // At the limits the register holds a clamped X while the precise X has a much wider range,
        // so their whole parts may differ there.
        if (sx > -1024 && sx < 1023) {  // unless saturated
            EXPECT_EQ(x >> 16, sx) << i;
        }
    }

    ASSERT_EQ(gte_replay_side_effects_begin(), 1);  // a replayed run leaves no side effects
    ASSERT_TRUE(g.run(cmd(0x30)));
    gte_replay_side_effects_end();
    // The command itself still ran and returned true; just the two counters stayed where they
    // were.
    EXPECT_EQ(ws_gte_count, 4u);
    EXPECT_EQ(pgxp_produced(), produced + 4);
}

TEST_F(GteProjection, PreciseVertexIsClampedScreenPositionIn16_16) {
    Gte g;
    g.wc(0, 0x1000);
    g.wc(2, 0x1000);
    g.wc(4, 0x1000);
    g.wc(24, 0x0FFFFFF0);  // X far past the screen; the precise X saturates too
    g.wc(25, static_cast<uint32_t>(-0x30000000));
    g.wc(26, 1000);
    g.wd(0, pack16(100, 50));
    g.wd(1, 1000);
    const uint64_t produced = pgxp_produced();
    ASSERT_TRUE(g.run(cmd(0x01)));
    ASSERT_EQ(pgxp_produced(), produced + 1);
    int32_t x, y;
    // Slot 2 is the newest vertex, because RTPS pushes its result into SXY2.
    ASSERT_EQ(pgxp_get_gte_sxy(2, &x, &y), 1);
    // The sum is 0FFFFFF0h + 100 * 10000h = 1063FFF0h, above the upper bound 0FFFFFFFh. Y is about
    // -30000000h and stops at the lower bound. In pixels the precise range is -4096 to just under
    // 4096.
    EXPECT_EQ(x, 0x0FFFFFFF);
    EXPECT_EQ(y, -0x10000000);
    EXPECT_EQ(g.rd(14), pack16(0x3FF, -0x400));
    // Bits 14 and 13 report that SX2 and SY2 were saturated, here to 3FFh and -400h.
    EXPECT_EQ(g.flag() & 0x6000u, 0x6000u);
}

TEST_F(GteProjection, WidescreenScaleNarrowsXOnly) {
    Gte g;
    g.wc(0, 0x1000);
    g.wc(2, 0x1000);
    g.wc(4, 0x1000);
    g.wc(26, 1000);
    g.wd(0, pack16(100, 100));
    g.wd(1, 1000);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gte_set_display_aspect(16, 9);
    ASSERT_TRUE(g.run(cmd(0x01)));
    // The aspect outlives this test and the fixture does not set it, so it goes back to 4:3, where
    // X is not scaled.
    gte_set_display_aspect(4, 3);
    gpu_ws_engine_reset();
    // The offsets are zero, so the result is the scaled vertex itself: 100 * 3/4 = 75 for X, and
    // an unchanged 100 for Y.
    EXPECT_EQ(g.rd(14), pack16(75, 100));
}

TEST(GteCommands, FlagStartsClearedForEveryCommand) {
    Gte g;
    load_scene(g);
    // These are the FLAG bits that a register write can set. As this NCLIP raises none, a zero
    // afterwards shows that the command cleared the old ones.
    g.wc(31, 0x7FFFF000);
    ASSERT_TRUE(g.run(cmd(0x06)));  // the scene's NCLIP sets no flag
    EXPECT_EQ(g.flag(), 0u);
}

TEST(GteCommands, NclipReportsItsResultForThePreciseSign) {
    Gte g;
    load_scene(g);
    ASSERT_TRUE(g.run(cmd(0x06)));
    // Without precise shadows the precise test falls back to MAC0's sign.
    EXPECT_EQ(gte_nclip_precise_bltz(uint32_t(g.mac(0))), uint32_t(g.mac(0)) >> 31);
}

TEST(GteCommands, UnknownOpcodeChangesNothing) {
    for (uint32_t op : {0x00u, 0x3Cu, 0x02u, 0x1Au, 0x2Fu}) {
        Gte g;
        load_scene(g);
        // A marker set directly in the array: it survives just if the opcode is turned down before
        // FLAG is cleared for a new command.
        g.ctrl[31] = 0x12345000;
        EXPECT_FALSE(g.run(cmd(op))) << op;
        for (int n = 0; n < 32; ++n) EXPECT_EQ(g.data[n], kSceneData[n]) << op << " data " << n;
        EXPECT_EQ(g.ctrl[31], 0x12345000u);
    }
}

// The record entry set computes exactly what the register entry computes.
TEST(GteCommands, RecordEntriesMatchTheRegisterEntry) {
    struct Entry {
        uint32_t op;
        void (*fn)(GTEState &, uint32_t);
    };
    const Entry entries[] = {
        {0x01, gte_rtps},  {0x30, gte_rtpt}, {0x06, gte_nclip}, {0x0C, gte_op},   {0x10, gte_dpcs}, {0x11, gte_intpl},
        {0x12, gte_mvmva}, {0x13, gte_ncds}, {0x14, gte_cdp},   {0x16, gte_ncdt}, {0x1B, gte_nccs}, {0x1C, gte_cc},
        {0x1E, gte_ncs},   {0x20, gte_nct},  {0x28, gte_sqr},   {0x29, gte_dpcl}, {0x2A, gte_dpct}, {0x2D, gte_avsz3},
        {0x2E, gte_avsz4}, {0x3D, gte_gpf},  {0x3E, gte_gpl},   {0x3F, gte_ncct},
    };
    for (const Entry &e : entries) {
        // A command runs once with cmd's default arguments and once with other ones, so the two
        // entries must also agree on how they read the command word.
        for (uint32_t variant : {cmd(e.op), cmd(e.op, false, true)}) {
            Gte a;
            load_scene(a);
            ASSERT_TRUE(a.run(variant));

            Gte b;
            load_scene(b);
            GTEState s;
            // The record path starts from its own copy of the scene: registers into the record, a
            // direct call of the command function, and back into registers, so both sides can be
            // compared word by word.
            PSXTovrel::GTE::unpack(s, b.data, b.ctrl);
            e.fn(s, variant);
            PSXTovrel::GTE::pack(s, b.data, b.ctrl);
            for (int n = 0; n < 32; ++n) EXPECT_EQ(a.data[n], b.data[n]) << std::hex << variant << " data " << n;
            EXPECT_EQ(a.ctrl[31], b.ctrl[31]) << std::hex << variant;
        }
    }
}

}  // namespace
