// Register read and write rules of the GTE.
#include <gtest/gtest.h>

#include "tests/gpu/gte_test_support.h"

using gte_test::Gte;

namespace {

// Checks what a GTE register holds after a write, first through the register functions and at the
// end through the GTEState record. Most tests write raw words and read them back, since a register
// may keep the word, extend its low half, mirror another register or ignore the write. The rows of
// this type give one such write with the value expected back. The canonicalising test fills the
// arrays directly and expects the same forms to be restored.
struct Move {
    bool control;
    uint32_t n;
    uint32_t written;
    uint32_t read;
};

TEST(GteRegisters, WritesReadBackInTheirForm) {
    // Where a register is 16 bits wide, just the low half of the written word counts. IR1 (data 9)
    // turns 00018000h into FFFF8000h, while SZ0 (data 16) turns 0001FFFFh into 0000FFFFh.
    const Move moves[] = {
        {false, 0, 0x8001FFFF, 0x8001FFFF},  // VXY0: whole word
        {false, 1, 0x0000FFFF, 0x0000FFFF},  // VZ0: zero-extended, unlike IR
        {false, 1, 0x12348765, 0x00008765},  {false, 5, 0xFFFF8000, 0x00008000},
        {false, 6, 0xDEADBEEF, 0xDEADBEEF},  {false, 7, 0xFFFF1234, 0x00001234},  // OTZ
        {false, 8, 0x0000FFFF, 0xFFFFFFFF},                                       // IR0: sign-extended
        {false, 9, 0x00018000, 0xFFFF8000},  {false, 11, 0x00007FFF, 0x00007FFF},
        {false, 16, 0x0001FFFF, 0x0000FFFF}, {false, 19, 0xABCD0010, 0x00000010},
        {false, 20, 0x01020304, 0x01020304}, {false, 23, 0xFFFFFFFF, 0x00000000},  // RES1
        {false, 24, 0x80000000, 0x80000000}, {false, 27, 0xFFFFFFFE, 0xFFFFFFFE},
        {false, 30, 0x00F00000, 0x00F00000}, {true, 0, 0x8000FFFF, 0x8000FFFF},
        {true, 4, 0xFFFFFFFF, 0x0000FFFF},  // RT33 zero-extended
        {true, 5, 0x80000000, 0x80000000},   {true, 12, 0x00018000, 0x00008000},
        {true, 20, 0xFFFF9000, 0x00009000},  {true, 26, 0xFFFFFFFF, 0x0000FFFF},  // H
        {true, 27, 0x00008000, 0xFFFF8000},                                       // DQA sign-extended
        {true, 28, 0x01400000, 0x01400000},  {true, 29, 0x0000FFFF, 0xFFFFFFFF},
        {true, 30, 0x00017FFF, 0x00007FFF},  {true, 31, 0x80000000, 0x00000000},  // FLAG: bit 31 is never written
        {true, 31, 0xFFFFFFFF, 0x7FFFF000},  {true, 31, 0x00000FFF, 0x00000000},
    };
    for (const Move &m : moves) {
        // A new register set for every row, so no earlier write can influence the result.
        Gte g;
        if (m.control)
            g.wc(m.n, m.written);
        else
            g.wd(m.n, m.written);
        EXPECT_EQ(m.control ? g.rc(m.n) : g.rd(m.n), m.read) << (m.control ? "control " : "data ") << m.n;
    }
}

TEST(GteRegisters, ScreenFifoPushesOnlyThroughSxyp) {
    Gte g;
    g.wd(12, 0x00010001);
    g.wd(13, 0x00020002);
    g.wd(14, 0x00030003);  // SXY2: no push, mirror follows
    EXPECT_EQ(g.rd(12), 0x00010001u);
    EXPECT_EQ(g.rd(15), 0x00030003u);
    // Writing SXYP shifts the queue: SXY1 moves to SXY0, SXY2 to SXY1, and the new word becomes
    // SXY2, which SXYP reads back.
    g.wd(15, 0x00040004);
    EXPECT_EQ(g.rd(12), 0x00020002u);
    EXPECT_EQ(g.rd(13), 0x00030003u);
    EXPECT_EQ(g.rd(14), 0x00040004u);
    EXPECT_EQ(g.rd(15), 0x00040004u);
}

TEST(GteRegisters, IrgbSetsIrAndOrgbFollowsIr) {
    Gte g;
    // The word holds three 5-bit components, and everything above bit 14 is dropped. A component
    // lands in its IR register shifted left by 7: 31 << 7 = F80h.
    g.wd(28, 0xFFFF7FFF);
    EXPECT_EQ(g.rd(9), 0xF80u);
    EXPECT_EQ(g.rd(10), 0xF80u);
    EXPECT_EQ(g.rd(11), 0xF80u);
    EXPECT_EQ(g.rd(28), 0x7FFFu);
    EXPECT_EQ(g.rd(29), 0x7FFFu);

    g.wd(28, 0x1234);  // R 14h, G 11h, B 04h
    EXPECT_EQ(g.rd(9), 0x14u << 7);
    EXPECT_EQ(g.rd(10), 0x11u << 7);
    EXPECT_EQ(g.rd(11), 0x04u << 7);

    g.wd(9, static_cast<uint32_t>(-5));  // negative IR gives component 0
    g.wd(10, 0x7FFF);                    // large IR saturates at 31
    g.wd(11, 0x80);
    // Going back, IR is shifted right by 7 and limited to 0 to 31. 80h gives 1 for blue in bits 10
    // to 14, 7FFFh gives 255 and so 31 for green, and -5 gives 0 for red.
    EXPECT_EQ(g.rd(29), (1u << 10) | (31u << 5) | 0u);
    EXPECT_EQ(g.rd(28), g.rd(29));
    g.wd(29, 0);  // ORGB ignores the value written
    EXPECT_EQ(g.rd(29), (1u << 10) | (31u << 5));
}

TEST(GteRegisters, LeadingBitCount) {
    // The count covers the leading bits equal to the sign bit, not just zeros. C0000000h gives 2
    // and FFFFFFFFh gives 32, and the result is at least 1.
    const std::pair<uint32_t, uint32_t> counts[] = {
        {0x00000000, 32}, {0xFFFFFFFF, 32}, {0x00000001, 31}, {0x80000000, 1},
        {0x40000000, 1},  {0xC0000000, 2},  {0x0000FFFF, 16}, {0xFFFF0000, 16},
    };
    for (auto [lzcs, lzcr] : counts) {
        Gte g;
        g.wd(30, lzcs);
        EXPECT_EQ(g.rd(31), lzcr) << std::hex << lzcs;
        g.wd(31, 5);  // LZCR ignores the value written
        EXPECT_EQ(g.rd(31), lzcr) << std::hex << lzcs;
    }
}

TEST(GteRegisters, NumbersAbove31ReadZeroAndAreIgnored) {
    Gte g;
    // Masked to five bits, 32 and 40 would hit registers 0 and 8; the loop below shows that
    // nothing was stored.
    g.wd(32, 0x1234);
    g.wc(40, 0x1234);
    for (int n = 0; n < 32; ++n) {
        EXPECT_EQ(g.data[n], 0u) << n;
        EXPECT_EQ(g.ctrl[n], 0u) << n;
    }
    g.wd(8, 0x55);
    EXPECT_EQ(g.rd(32 + 8), 0u);
    // The number is cut to 8 bits before the range check: 256 + 8 becomes 8 and is valid, while 32
    // + 8 stays 40 and reads as zero.
    EXPECT_EQ(g.rd(256 + 8), 0x55u) << "register numbers wrap at 256";
    g.wc(256 + 26, 0x77);
    EXPECT_EQ(g.rc(26), 0x77u);
}

TEST(GteRegisters, CanonicalizeRestoresEveryForm) {
    Gte g;
    // Both the upper half and bit 15 are set, so the two forms can be told apart: zero extension
    // gives 00009876h, sign extension FFFF9876h.
    for (uint32_t &w : g.data) w = 0xFFFF9876;
    for (uint32_t &w : g.ctrl) w = 0xFFFF9876;
    // Unlike the fill value, so that register 15 can be seen to follow SXY2.
    g.data[14] = 0x00050006;
    // The highest set bit is bit 16, which leaves 15 leading zeros for LZCR.
    g.data[30] = 0x00010000;
    gte_regs_canonicalize(g.data, g.ctrl);
    for (uint32_t n : {1u, 3u, 5u, 7u, 16u, 17u, 18u, 19u}) EXPECT_EQ(g.data[n], 0x9876u) << n;
    for (uint32_t n : {8u, 9u, 10u, 11u}) EXPECT_EQ(g.data[n], 0xFFFF9876u) << n;
    EXPECT_EQ(g.data[15], 0x00050006u);
    EXPECT_EQ(g.data[23], 0u);
    EXPECT_EQ(g.data[28], 0u);  // IR all negative
    EXPECT_EQ(g.data[29], 0u);
    EXPECT_EQ(g.data[31], 15u);
    for (uint32_t n : {4u, 12u, 20u, 26u}) EXPECT_EQ(g.ctrl[n], 0x9876u) << n;
    for (uint32_t n : {27u, 29u, 30u}) EXPECT_EQ(g.ctrl[n], 0xFFFF9876u) << n;
    // A write would have cleared bit 31 and the low 12 bits; canonicalising does not treat FLAG as
    // a write.
    EXPECT_EQ(g.ctrl[31], 0xFFFF9876u) << "FLAG is left alone";
    EXPECT_EQ(g.ctrl[5], 0xFFFF9876u);
}

TEST(GteRegisters, RecordMovesFollowTheSameRules) {
    GTEState s{};
    gte_mtc2(s, 15, 0x00070008);
    gte_mtc2(s, 28, 0x7FFF);
    gte_ctc2(s, 31, 0xFFFFFFFF);
    gte_ctc2(s, 27, 0x8000);
    // The write to 15 is a push, so the word ends up in SXY2, the field that register 15 is read
    // from.
    EXPECT_EQ(s.SXY2, 0x00070008u);
    EXPECT_EQ(s.IR1, 0xF80);
    EXPECT_EQ(gte_mfc2(s, 29), 0x7FFFu);
    EXPECT_EQ(gte_mfc2(s, 15), 0x00070008u);
    EXPECT_EQ(gte_cfc2(s, 31), 0x7FFFF000u);
    EXPECT_EQ(gte_cfc2(s, 27), 0xFFFF8000u);
    // The field is signed: 8000h is held as -32768 and read back as FFFF8000h.
    EXPECT_EQ(s.DQA, -0x8000);
}

}  // namespace
