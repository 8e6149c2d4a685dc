// Guest code that drives the GTE through the interpreter: vertices loaded with
// LWC2, projected with RTPS, culled with NCLIP, read back with MFC2 and SWC2.
#include <gtest/gtest.h>

#include "gpu/pgxp/pgxp.h"
#include "tests/runtime/interp_fixture.h"

using namespace mips;

namespace {

// Assembles small guest programs that use the GTE and runs them through the interpreter. The
// encoders below build the coprocessor instructions; the fixture sets up the projection and leaves
// the data address in a1 and H in a2, which the guest code moves into the GTE itself. The tests
// put vertices in guest memory, run the code and then read CPU registers, memory and the cycle
// count.
constexpr uint32_t mtc2(Reg rt, uint32_t rd) { return 0x48800000u | rt << 16 | rd << 11; }
constexpr uint32_t mfc2(Reg rt, uint32_t rd) { return 0x48000000u | rt << 16 | rd << 11; }
constexpr uint32_t ctc2(Reg rt, uint32_t rd) { return 0x48C00000u | rt << 16 | rd << 11; }
constexpr uint32_t lwc2(uint32_t rt, int32_t off, Reg base) { return i_type(0x32, base, rt, off); }
constexpr uint32_t swc2(uint32_t rt, int32_t off, Reg base) { return i_type(0x3A, base, rt, off); }
// Bit 25 marks a GTE command; the register moves above leave it clear.
constexpr uint32_t cop2(uint32_t command) { return 0x4A000000u | command; }
// Bit 19 in RTPS makes the GTE shift its products right by 12, which turns a matrix entry of 1000h
// into a factor of 1.
constexpr uint32_t kRtps = 0x00080001, kNclip = 0x00000006;

// X is masked so that a negative value does not spill into Y: (-100, 50) becomes 0032FF9Ch.
uint32_t gte_xy(int32_t x, int32_t y) { return (static_cast<uint32_t>(x) & 0xFFFF) | static_cast<uint32_t>(y) << 16; }

class GteGuest : public psx_test::InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // Identity rotation, screen centre (160, 120); H comes from the guest.
        ctx.gte_ctrl[0] = 0x1000;
        ctx.gte_ctrl[2] = 0x1000;
        ctx.gte_ctrl[4] = 0x1000;
        ctx.gte_ctrl[24] = 160 << 16;
        ctx.gte_ctrl[25] = 120 << 16;
        ctx.r[a1] = kData;
        ctx.r[a2] = 1000;
    }
};

TEST_F(GteGuest, ProjectsThreeVerticesAndCullsTheTriangle) {
    const uint32_t verts[] = {gte_xy(100, 50), 1000, gte_xy(-100, 50), 1000, gte_xy(0, -100), 1000};
    // A vertex takes 8 bytes: the XY word, then the depth word.
    for (int i = 0; i < 6; ++i) put_word(kData + 4 * i, verts[i]);
    std::vector<uint32_t> code = {ctc2(a2, 26)};  // H = 1000: depth 1000 projects 1:1
    // V0 is reused for the three vertices. Every RTPS pushes its result, so after the third one
    // SXY0 to SXY2 hold them in order, which is what NCLIP reads.
    for (int v = 0; v < 3; ++v) code.insert(code.end(), {lwc2(0, 8 * v, a1), lwc2(1, 8 * v + 4, a1), cop2(kRtps)});
    // MFC2 24 fetches MAC0, the NCLIP result. SWC2 writes SXY2 to offset 40h, clear of the 24
    // bytes of vertices.
    code.insert(code.end(), {cop2(kNclip), mfc2(v0, 24), swc2(14, 0x40, a1), mfc2(v1, 12), mfc2(a3, 19)});
    pgxp_set_enabled(1);
    ASSERT_TRUE(run(code));

    EXPECT_EQ(ctx.r[v1], gte_xy(260, 170)) << "SXY0: the first vertex";
    EXPECT_EQ(word_at(kData + 0x40), gte_xy(160, 20)) << "SXY2 stored by SWC2";
    EXPECT_EQ(ctx.r[a3], 1000u) << "SZ3";
    // (260,170) (60,170) (160,20): 260*170 + 60*20 + 160*170 - 260*20 - 60*170 - 160*170.
    EXPECT_EQ(static_cast<int32_t>(ctx.r[v0]), 30000);
    EXPECT_EQ(ctx.gte_ctrl[31], 0u);
    EXPECT_EQ(ws_gte_count, 3u);
    int32_t px = 0, py = 0;
    uint16_t pz = 0;
    // The lookup takes the address and the word stored there, and returns the position in 16.16
    // with its depth.
    EXPECT_EQ(pgxp_load_precise_word(kData + 0x40, gte_xy(160, 20), &px, &py, &pz), 1)
        << "SWC2 stored the precise SXY2";
    EXPECT_EQ(px >> 16, 160);
    EXPECT_EQ(pz, 1000);
    pgxp_set_enabled(0);
}

TEST_F(GteGuest, ReadingAResultWaitsForTheCommand) {
    auto run_with = [&](uint32_t middle) {
        // Called again by hand so that both runs start from the same state.
        SetUp();
        put_word(kData, gte_xy(10, 10));
        put_word(kData + 4, 1000);
        // The instruction under test replaces a NOP one for one, so the cost of the rest cancels
        // out in the difference.
        return run({ctc2(a2, 26), nop(), lwc2(0, 0, a1), lwc2(1, 4, a1), middle, mfc2(v0, 14)});
    };
    ASSERT_TRUE(run_with(nop()));
    const uint64_t without = cycles();
    ASSERT_TRUE(run_with(cop2(kRtps)));
    // RTPS keeps the GTE busy for 14 cycles; the MFC2 waits like a load, so the
    // two instructions after it hide in that wait.
    EXPECT_EQ(cycles() - without, 14u - 2u);
    EXPECT_EQ(ctx.r[v0], gte_xy(170, 130));
}

TEST_F(GteGuest, UnknownCommandStopsWithItsAddress) {
    // In this style the child process starts the test binary afresh instead of carrying on from a
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The bad command is the second instruction, so the reported pc is 4 past the start of the
    // code. The message shows the word without its coprocessor bits.
    EXPECT_EXIT(run({nop(), cop2(0x0008003C)}), ::testing::ExitedWithCode(1),
                "unknown command opcode 0x3C \\(command word 0x008003C\\) at pc 0x80100004");
}

}  // namespace
