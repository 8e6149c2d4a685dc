// Interpreter: arithmetic, logic, shifts, multiply/divide, loads and stores
// against values computed on the host.
#include <cstdint>

#include "tests/runtime/interp_fixture.h"

namespace psx_test {
namespace {

using namespace mips;

// Feeds short hand-assembled programs to the interpreter and compares registers, memory and COP0
// state with values worked out beforehand. Arithmetic and multiply/divide cases are tables run
// through parameterised tests; loads, stores, exceptions, coprocessor moves, syscall and break
// have tests of their own. A test sets up ctx and guest memory, passes instruction words to run()
// and then reads the results from ctx. Tests that loop over several programs call SetUp() again by
// hand, because registers and RAM would otherwise carry over.
struct AluCase {
    const char *name;
    uint32_t insn;  // reads a0 (rs) and a1 (rt), writes v0
    uint32_t a0, a1;
    uint32_t expected;
};

class InterpAluTest : public InterpTest, public ::testing::WithParamInterface<AluCase> {};

// One body serves every row. The r0 check proves that no row can change the zero register, and a
// pc of 0 marks a normal end, unlike the exception test below, where pc holds a vector.
TEST_P(InterpAluTest, MatchesHost) {
    const AluCase &c = GetParam();
    ctx.r[a0] = c.a0;
    ctx.r[a1] = c.a1;
    ASSERT_TRUE(run({c.insn}));
    EXPECT_EQ(c.expected, ctx.r[v0]) << c.name;
    EXPECT_EQ(0u, ctx.r[0]);
    EXPECT_EQ(0u, ctx.pc);
}

// Shifts by a constant read a1, so their a0 is 0. Variable shifts take five bits of a0: 33 shifts
// by 1, and 63 shifts by 31, which turns 0x80000000 into 0xFFFFFFFF. For sltiu the immediate -1 is
// first extended to 0xFFFFFFFF and then compared unsigned, so 0xFFFFFFFE is below it. The last row
// expects 0 because v0 is not written at all.
const AluCase kAluCases[] = {
    {"add wraps without exception", add(v0, a0, a1), 0x7FFFFFFF, 1, 0x80000000},
    {"addu", addu(v0, a0, a1), 0xFFFFFFFF, 2, 1},
    {"sub wraps without exception", sub(v0, a0, a1), 0x80000000, 1, 0x7FFFFFFF},
    {"subu", subu(v0, a0, a1), 3, 5, 0xFFFFFFFE},
    {"and", and_(v0, a0, a1), 0xF0F0, 0xFF00, 0xF000},
    {"or", or_(v0, a0, a1), 0xF0F0, 0xFF00, 0xFFF0},
    {"xor", xor_(v0, a0, a1), 0xF0F0, 0xFF00, 0x0FF0},
    {"nor", nor(v0, a0, a1), 0xF0F0, 0xFF00, 0xFFFF000F},
    {"slt signed", slt(v0, a0, a1), 0xFFFFFFFF, 1, 1},
    {"sltu unsigned", sltu(v0, a0, a1), 0xFFFFFFFF, 1, 0},
    {"sll", sll(v0, a1, 4), 0, 0x8000000F, 0xF0},
    {"srl", srl(v0, a1, 4), 0, 0x800000F0, 0x0800000F},
    {"sra", sra(v0, a1, 4), 0, 0x800000F0, 0xF800000F},
    {"sllv uses rs & 31", sllv(v0, a1, a0), 33, 1, 2},
    {"srlv uses rs & 31", srlv(v0, a1, a0), 36, 0x80000000, 0x08000000},
    {"srav uses rs & 31", srav(v0, a1, a0), 63, 0x80000000, 0xFFFFFFFF},
    {"addi wraps without exception", addi(v0, a0, 1), 0x7FFFFFFF, 0, 0x80000000},
    {"addiu negative", addiu(v0, a0, -2), 1, 0, 0xFFFFFFFF},
    {"slti sign-extended", slti(v0, a0, -1), 0xFFFFFFFE, 0, 1},
    {"sltiu sign-extended then unsigned", sltiu(v0, a0, -1), 0xFFFFFFFE, 0, 1},
    {"sltiu large", sltiu(v0, a0, 1), 0xFFFFFFFE, 0, 0},
    {"andi zero-extended", andi(v0, a0, 0x8001), 0xFFFFFFFF, 0, 0x8001},
    {"ori zero-extended", ori(v0, a0, 0x8000), 0x10000, 0, 0x18000},
    {"xori zero-extended", xori(v0, a0, 0xFFFF), 0xFFFFFFFF, 0, 0xFFFF0000},
    {"lui", lui(v0, 0x8001), 0, 0, 0x80010000},
    {"write to r0 is dropped", addiu(zero, a0, 5), 1, 0, 0},
};
// Tests are named by index because the row names contain spaces, which GoogleTest does not accept
// in a test name; a failure still prints the row name.
INSTANTIATE_TEST_SUITE_P(Table, InterpAluTest, ::testing::ValuesIn(kAluCases),
                         [](const auto &info) { return std::to_string(info.index); });

struct MulDivCase {
    const char *name;
    uint32_t insn;
    uint32_t a0, a1;
    uint32_t hi, lo;
};

class InterpMulDivTest : public InterpTest, public ::testing::WithParamInterface<MulDivCase> {};

TEST_P(InterpMulDivTest, MatchesHost) {
    const MulDivCase &c = GetParam();
    ctx.r[a0] = c.a0;
    ctx.r[a1] = c.a1;
    // HI and LO are read by the guest program itself, so a row also covers mfhi and mflo.
    ASSERT_TRUE(run({c.insn, mfhi(v0), mflo(v1)}));
    EXPECT_EQ(c.hi, ctx.r[v0]) << c.name;
    EXPECT_EQ(c.lo, ctx.r[v1]) << c.name;
}

// HI holds the remainder and LO the quotient: -7 / 2 gives -1 and -3. Division by 0 does not trap;
// HI keeps the dividend and LO becomes -1, or 1 when a signed dividend is negative. 0x80000000 by
// -1 has a row because its true quotient does not fit in 32 bits, and the same division is
// undefined in C++ on the host.
const MulDivCase kMulDivCases[] = {
    {"mult signed", mult(a0, a1), 0xFFFFFFFE, 3, 0xFFFFFFFF, 0xFFFFFFFA},
    {"multu unsigned", multu(a0, a1), 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 1},
    {"div rounds toward zero", div(a0, a1), uint32_t(-7), 2, uint32_t(-1), uint32_t(-3)},
    {"div 0x80000000 by -1", div(a0, a1), 0x80000000, 0xFFFFFFFF, 0, 0x80000000},
    {"div negative by 0", div(a0, a1), uint32_t(-5), 0, uint32_t(-5), 1},
    {"div positive by 0", div(a0, a1), 5, 0, 5, 0xFFFFFFFF},
    {"div zero by 0", div(a0, a1), 0, 0, 0, 0xFFFFFFFF},
    {"divu by 0", divu(a0, a1), 0x80000000, 0, 0x80000000, 0xFFFFFFFF},
    {"divu", divu(a0, a1), 0xFFFFFFFF, 16, 15, 0x0FFFFFFF},
};
INSTANTIATE_TEST_SUITE_P(Table, InterpMulDivTest, ::testing::ValuesIn(kMulDivCases),
                         [](const auto &info) { return std::to_string(info.index); });

TEST_F(InterpTest, MthiMtloMoveIntoHiLo) {
    ctx.r[a0] = 0x1234;
    ctx.r[a1] = 0x5678;
    ASSERT_TRUE(run({mthi(a0), mtlo(a1)}));
    EXPECT_EQ(0x1234u, ctx.hi);
    EXPECT_EQ(0x5678u, ctx.lo);
}

TEST_F(InterpTest, ByteAndHalfLoadsExtend) {
    // Little-endian, so the bytes from kData up are 81, 7F, FF, 80. Both signs occur at byte and
    // halfword size, which separates lb from lbu and lh from lhu.
    put_word(kData, 0x80FF7F81);
    ctx.r[a0] = kData;
    ASSERT_TRUE(run({lb(t0, 0, a0), lbu(t1, 0, a0), lb(t2, 1, a0), lh(t3, 0, a0), lhu(t4, 2, a0),
                     lh(t5, 2, a0), lw(t6, 0, a0)}));
    EXPECT_EQ(0xFFFFFF81u, ctx.r[t0]);
    EXPECT_EQ(0x81u, ctx.r[t1]);
    EXPECT_EQ(0x7Fu, ctx.r[t2]);
    EXPECT_EQ(0x7F81u, ctx.r[t3]);
    EXPECT_EQ(0x80FFu, ctx.r[t4]);
    EXPECT_EQ(0xFFFF80FFu, ctx.r[t5]);
    EXPECT_EQ(0x80FF7F81u, ctx.r[t6]);
}

TEST_F(InterpTest, StoresWriteBytesHalvesAndWords) {
    ctx.r[a0] = kData;
    ctx.r[a1] = 0xAABBCCDD;
    // The offsets 5 and 10 hit the middle of a word and an upper half, and the zeros around them
    // show that the neighbouring bytes were left alone.
    ASSERT_TRUE(run({sw(a1, 0, a0), sb(a1, 5, a0), sh(a1, 10, a0)}));
    EXPECT_EQ(0xAABBCCDDu, word_at(kData));
    EXPECT_EQ(0x0000DD00u, word_at(kData + 4));
    EXPECT_EQ(0xCCDD0000u, word_at(kData + 8));
    // The store PC belongs to the third instruction, the last store executed.
    EXPECT_EQ(kCode + 8, g_debug_last_store_pc);
}

// Unaligned loads and stores at every alignment against the host's byte view.
TEST_F(InterpTest, UnalignedLoadsAndStoresAtEveryAlignment) {
    const uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        SetUp();
        // The mask turns the guest address into an offset within the 2 MB of RAM.
        std::memcpy(ram + (kData & 0x1FFFFF), bytes, 8);
        ctx.r[a0] = kData + k;
        // Both registers start with a marker, because lwl and lwr replace just part of the
        // register and the rest must survive.
        ctx.r[t0] = ctx.r[t1] = 0xDEADBEEF;
        // lwr t0,0(a0); lwl t0,3(a0) assembles the unaligned word, as compilers emit it.
        ASSERT_TRUE(run({lwr(t0, 0, a0), lwl(t0, 3, a0), lwl(t1, 0, a0)}));
        uint32_t expected;
        std::memcpy(&expected, bytes + k, 4);
        EXPECT_EQ(expected, ctx.r[t0]);
        // LWL alone at k fills the top k+1 bytes.
        uint32_t lwl_expected = 0xDEADBEEF;
        // For k = 1, byte 0 goes to bits 16 to 23 and byte 1 to bits 24 to 31, giving 0x2211BEEF.
        for (uint32_t i = 0; i <= k; ++i)
            lwl_expected = (lwl_expected & ~(0xFFu << (8 * (3 - k + i)))) | (uint32_t(bytes[i]) << (8 * (3 - k + i)));
        EXPECT_EQ(lwl_expected, ctx.r[t1]);

        SetUp();
        std::memset(ram + (kData & 0x1FFFFF), 0, 8);
        ctx.r[a0] = kData + k;
        ctx.r[a1] = 0xA1B2C3D4;
        ASSERT_TRUE(run({swr(a1, 0, a0), swl(a1, 3, a0)}));
        uint8_t out[8];
        std::memcpy(out, ram + (kData & 0x1FFFFF), 8);
        uint32_t stored;
        std::memcpy(&stored, out + k, 4);
        EXPECT_EQ(0xA1B2C3D4u, stored);
        // The pair of stores must touch four bytes from k on and no others, though together they
        // reach into two aligned words when k is not 0.
        for (uint32_t i = 0; i < 8; ++i)
            if (i < k || i >= k + 4) EXPECT_EQ(0, out[i]) << i;
    }
}

TEST_F(InterpTest, MisalignedAccessRaisesAddressError) {
    struct Case {
        uint32_t insn;
        uint32_t code;
    };
    const Case cases[] = {{lw(t0, 2, a0), 4}, {lh(t0, 1, a0), 4}, {lhu(t0, 3, a0), 4},
                          {sw(t0, 1, a0), 5}, {sh(t0, 1, a0), 5}};
    // The BEV bit of SR chooses between the ROM and the RAM exception vector, so each access is
    // tried with both.
    for (bool bev : {false, true}) {
        for (const Case &c : cases) {
            SetUp();
            ctx.r[a0] = kData;
            ctx.cop0[PSX_COP0_SR] = (bev ? 1u << 22 : 0) | 0x5;  // IEc and KUc... pushed
            ctx.cop0[PSX_COP0_CAUSE] = 0x80000300;
            // The leading nop puts the faulting instruction at kCode + 4, so an EPC that merely
            // held the program's start would fail.
            ASSERT_TRUE(run({nop(), c.insn}));
            EXPECT_EQ(bev ? 0xBFC00180u : 0x80000080u, ctx.pc);
            EXPECT_EQ(kCode + 4, ctx.cop0[PSX_COP0_EPC]);
            // The low half of the instruction is its offset, and the offsets used here are small
            // and positive, so no sign extension is needed.
            EXPECT_EQ(kData + ((c.insn & 0xFFFF)), ctx.cop0[PSX_COP0_BADVADDR]);
            EXPECT_EQ(0x00000300u | (c.code << 2), ctx.cop0[PSX_COP0_CAUSE]);  // BD cleared
            // Exception entry shifts the mode and interrupt bits left by two: 0x5 becomes 0x14,
            // with the current pair cleared.
            EXPECT_EQ((bev ? 1u << 22 : 0) | 0x14u, ctx.cop0[PSX_COP0_SR]);
            // A load that faults must not write its target register.
            EXPECT_EQ(0u, ctx.r[t0]);
        }
    }
}

TEST_F(InterpTest, Cop0MovesAndRfe) {
    ctx.r[a0] = 0xFFFFFFFF;
    ctx.cop0[PSX_COP0_SR] = 0x3C;  // old/previous pairs set, current clear
    ctx.cop0[PSX_COP0_EPC] = 0x80012340;
    ASSERT_TRUE(run({mtc0(a0, PSX_COP0_CAUSE), mfc0(v0, PSX_COP0_EPC), rfe()}));
    EXPECT_EQ(0x300u, ctx.cop0[PSX_COP0_CAUSE]);  // only the software interrupt bits
    EXPECT_EQ(0x80012340u, ctx.r[v0]);
    // 0x3C keeps its upper pair, 0x30, and the low four bits become 0xF.
    EXPECT_EQ(0x3Fu, ctx.cop0[PSX_COP0_SR]);  // (SR & ~0xF) | ((SR >> 2) & 0xF)
    EXPECT_EQ(0, g_rfe_escape_pending) << "outside a handler an RFE marks no escape";
}

TEST_F(InterpTest, Cop2MovesAndCommandsReachTheGte) {
    ctx.r[a0] = 0x1234;
    ctx.gte_data[7] = 0x77;          // OTZ
    ctx.gte_ctrl[0] = 0x12345678;    // RT11/RT12
    ctx.r[a1] = kData;
    put_word(kData, 0xCAFEBABE);
    // The instruction words are built by hand from opcode, register and offset fields. The order
    // matters: swc2 stores data register 9, which mtc2 filled earlier in the same program.
    const uint32_t mtc2_a0_9 = 0x48800000 | (a0 << 16) | (9 << 11);
    const uint32_t mfc2_v0_7 = 0x48000000 | (v0 << 16) | (7 << 11);
    const uint32_t cfc2_v1_0 = 0x48400000 | (v1 << 16) | (0 << 11);
    const uint32_t lwc2_0 = (0x32u << 26) | (a1 << 21) | (0 << 16);
    const uint32_t swc2_9 = (0x3Au << 26) | (a1 << 21) | (9 << 16) | 4;
    const uint32_t nclip = 0x4A400006;
    ASSERT_TRUE(run({mtc2_a0_9, mfc2_v0_7, cfc2_v1_0, lwc2_0, swc2_9, nclip}));
    EXPECT_EQ(0x1234u, ctx.gte_data[9]);
    EXPECT_EQ(0x77u, ctx.r[v0]);
    EXPECT_EQ(0x12345678u, ctx.r[v1]);
    EXPECT_EQ(0xCAFEBABEu, ctx.gte_data[0]);
    EXPECT_EQ(0x1234u, word_at(kData + 4));
    // The precision double records which data register was stored, and the single swc2 must give
    // one entry.
    EXPECT_EQ(std::vector<uint32_t>{9}, g_gte_precision_double.stored_words);
    EXPECT_GT(ctx.gte_busy_until, 0u);  // the command charged its latency
}

TEST_F(InterpTest, SyscallGoesToTheTrap) {
    ctx.r[a0] = 1;  // EnterCriticalSection
    ctx.cop0[PSX_COP0_SR] = 1;
    // addu copies the call's result out of v0 before the last instruction overwrites v0; both
    // values together show that execution continued in order after the trap.
    ASSERT_TRUE(run({syscall(), addu(v1, v0, zero), addiu(v0, zero, 9)}));
    EXPECT_EQ(0u, ctx.cop0[PSX_COP0_SR] & 1);
    EXPECT_EQ(1u, ctx.r[v1]);  // the old interrupt enable
    EXPECT_EQ(9u, ctx.r[v0]);  // an inline syscall carries on with the next instruction
}

TEST_F(InterpTest, BreakEndsTheProgram) {
    // The code field starts at bit 6, above the function code 0x0D. BREAK is the first word of the
    // program, so the PC in the message is the program's start.
    EXPECT_DEATH(run({(0x1234u << 6) | 0x0D}), "BREAK @ PC=0x80100000, code=0x01234");
}

}  // namespace
}  // namespace psx_test
