// Syscalls, fatal traps and the unknown-target decoder, called as generated
// code calls them.
#include <gtest/gtest.h>

#include <string>

#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/traps.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/fixture_program.h"
#include "tests/support/guest_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Calls the trap entry points directly and checks what they leave in the CPU state, in the trap
// globals and in the crash file. Traps that return are tested on this fixture, which starts with
// interrupt delivery reset, no exception in progress, fail-fast off and a stack pointer in RAM.
// Traps that end the process run under TrapsDeathTest with their own CPUState, and their report is
// read from disk afterwards. The decoder tests place instruction words in guest RAM and expect
// psx_unknown_dispatch to work out the jump target from them.
class Traps : public psx_test::ExecutionCoreTest {
protected:
    void SetUp() override {
        ExecutionCoreTest::SetUp();
        psx_irq_delivery_reset();
        in_exception = 0;
        g_psx_fail_fast_unknown = 0;
        ctx.r[29] = 0x801FFF00;
    }
    void TearDown() override { psx_fixture::uninstall(); }
};

TEST_F(Traps, CriticalSectionsRunInline) {
    // Bit 0 is the current interrupt enable and bit 10 the mask bit for the hardware interrupt
    // line. Entering clears bit 0 alone, giving 0x400, while leaving sets both, so a status of 0
    // becomes 0x401.
    ctx.cop0[PSX_COP0_SR] = 0x401;
    ctx.r[4] = 1;  // EnterCriticalSection
    ctx.pc = 0x80010040;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0) << "the generated function carries on";
    EXPECT_EQ(ctx.r[2], 1u) << "the old interrupt enable";
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x400u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 3);
    ctx.r[4] = 1;
    psx_syscall(&ctx, 0);
    EXPECT_EQ(ctx.r[2], 0u) << "already disabled";
    ctx.r[4] = 2;  // ExitCriticalSection
    ctx.cop0[PSX_COP0_SR] = 0;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(ctx.r[2], 0u);
}

using TrapsDeathTest = psx_test::TempDirTest;

TEST_F(TrapsDeathTest, SyscallWithoutAHandlerStops) {
    CPUState ctx{};
    ctx.read_word = psx_read_word;
    ctx.r[4] = 7;
    ctx.pc = 0x80012000;
    // Clears the first word at the exception vector 0x80000080, so there is no handler to pass
    // syscall 7 to.
    std::memset(memory_get_ram_ptr() + 0x80, 0, 4);
    EXPECT_EXIT(psx_syscall(&ctx, 0), ::testing::ExitedWithCode(1), "SYSCALL 7 with no handler @ PC=0x80012000");
}

TEST_F(TrapsDeathTest, FatalTrapsWriteTheCrashFile) {
    CPUState ctx{};
    ctx.read_word = psx_read_word;
    // The statement runs in a child process, so its changes to memory are lost here, but the file
    // it writes remains and can be read next.
    EXPECT_EXIT(psx_break(&ctx, 0x1C00, 0x80011234), ::testing::ExitedWithCode(1),
                "BREAK @ PC=0x80011234, code=0x01C00");
    EXPECT_EQ(psx_test::read_text("psx_crash.txt"), "BREAK @ PC=0x80011234, code=0x01C00\n");
    ctx.pc = 0x80015550;
    EXPECT_EXIT(psx_arith_overflow(&ctx), ::testing::ExitedWithCode(1), "OVERFLOW @ PC=0x80015550");
    // The whole file is compared, so a new trap must replace the BREAK line and not append to it.
    EXPECT_EQ(psx_test::read_text("psx_crash.txt"), "OVERFLOW @ PC=0x80015550\n");
    ctx.r[31] = 0x80010008;
    ctx.r[16] = 0x5;
    EXPECT_EXIT(psx_unaligned_access(&ctx, 0x80100002, 0x80010000), ::testing::ExitedWithCode(1), "ADEL");
    std::string report = psx_test::read_text("psx_crash.txt");
    // Searching backwards from position 0 can match nowhere but at the start, so this tests the
    // report's prefix.
    EXPECT_EQ(report.rfind("ADEL: addr=0x80100002 PC=0x80010000 ra=0x80010008 v0=0x00000000 a0=0x00000000 "
                           "t9=0x00000000 (hit #1)\n  Callback table at 0x800DFEE0: [0]=0x00000000",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find(" [10]=0x00000000\n  Mask=0x00000000 s0=0x00000005 s1=0x00000000 s2=0x00000000"),
              std::string::npos)
        << report;
}

TEST_F(TrapsDeathTest, FailFastUnknownTargetStops) {
    CPUState ctx{};
    ctx.read_word = psx_read_word;
    ctx.r[31] = 0x80010010;
    // Unlike the 0 set by the Traps fixture, which lets an unknown target return, -1 together with
    // a null value for the variable must end in a stop.
    g_psx_fail_fast_unknown = -1;
    psx_test::ScopedEnv on("PSX_FAIL_FAST_UNKNOWN_DISPATCH", nullptr);
    EXPECT_EXIT(psx_unknown_dispatch(&ctx, 0x80123450, 0x123450), ::testing::ExitedWithCode(1),
                "FAIL-FAST unknown dispatch: addr=0x80123450 phys=0x00123450 ra=0x80010010");
}

TEST_F(TrapsDeathTest, MisalignedTargetReportsAndStops) {
    CPUState ctx{};
    ctx.read_word = psx_read_word;
    // The bytes are 0x80050002 in little-endian order. The scan should report this word at
    // 0x80000400 and find nothing for the aligned address, whose low two bits are cleared.
    std::memcpy(memory_get_ram_ptr() + 0x400, "\x02\x00\x05\x80", 4);  // RAM holds the bad target
    EXPECT_EXIT(psx_unknown_dispatch(&ctx, 0x80050002, 0x50002), ::testing::ExitedWithCode(1),
                "DISPATCH FATAL: misaligned target 0x80050002");
    std::string report = psx_test::read_text("psx_crash.txt");
    EXPECT_NE(report.find("  aligned form: 0x80050000\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  RAM scan for 0x80050002:\n    RAM[0x80000400] = 0x80050002\n"), std::string::npos);
    EXPECT_NE(report.find("  RAM scan for 0x80050000:\n    (not found in 2MB PSX RAM)\n"), std::string::npos);
}

// Words left out of an initialiser are zero, which decodes as a nop. All seven are written to RAM,
// so no code from another case is left behind in that range.
struct TrapDecodeCase {
    const char *name;
    uint32_t words[7];
    uint32_t expected_pc;
};

// Found by GoogleTest when it prints a parameter, which then shows as its name instead of raw
// bytes.
void PrintTo(const TrapDecodeCase &c, std::ostream *os) { *os << c.name; }

class UnknownTargetDecoder : public Traps, public ::testing::WithParamInterface<TrapDecodeCase> {};

TEST_P(UnknownTargetDecoder, RunsTinyJumpCodeWithoutGeneratedFunctions) {
    const TrapDecodeCase &c = GetParam();
    for (int i = 0; i < 7; i++) psx_write_word(0x80020000 + 4 * i, c.words[i]);
    ctx.r[9] = 3;  // table index for the jump-table form
    ctx.r[31] = 0x80017770;
    // The index 3 is shifted left by 2, so the table load reads 0x80030000 + 12.
    psx_write_word(0x80030000 + 12, 0x80045678);  // table word 3
    psx_unknown_dispatch(&ctx, 0x80020000, 0x20000);
    EXPECT_EQ(ctx.pc, c.expected_pc);
    // A target that could be decoded must not be logged as unknown.
    EXPECT_TRUE(unknown_dispatches().empty());
}

// Expected targets follow the MIPS rules. For j, 0x4567 * 4 = 0x1159C joins the top four bits of
// the PC to give 0x8001159C. addiu sign-extends, so 0xFF00 becomes 0xFFFFFF00, while ori
// zero-extends, so 0xF234 gives 0x8001F234 and not 0x8000F234.
INSTANTIATE_TEST_SUITE_P(
    Patterns, UnknownTargetDecoder,
    ::testing::Values(TrapDecodeCase{"j", {0x08004567}, 0x8001159C},
                      TrapDecodeCase{"addiu_jr_with_delay_slot", {0x2408FF00, 0x01000008, 0x24050007}, 0xFFFFFF00},
                      TrapDecodeCase{"lui_addiu_jr", {0x3C088001, 0x25081234, 0x01000008}, 0x80011234},
                      TrapDecodeCase{"lui_ori_jr", {0x3C088001, 0x3508F234, 0x01000008}, 0x8001F234},
                      // lui t0,0x8003; addiu t0,t0,0; sll t1,t1,2; addu t0,t0,t1; lw t0,0(t0); nop; jr t0
                      TrapDecodeCase{"jump_table",
                                     {0x3C088003, 0x25080000, 0x00094880, 0x01094021, 0x8D080000, 0, 0x01000008},
                                     0x80045678},
                      TrapDecodeCase{"jr_ra", {0x03E00008}, 0x80017770}),
    psx_test::case_name<TrapDecodeCase>);

TEST_F(Traps, UnknownTargetDecoderDetails) {
    ctx.r[31] = 0x80017770;
    psx_write_word(0x80020000, 0x2408FF00);  // addiu t0,zero,-256
    psx_write_word(0x80020004, 0x01000008);  // jr t0
    psx_write_word(0x80020008, 0x24050007);  // addiu a1,zero,7 (delay slot)
    psx_unknown_dispatch(&ctx, 0x80020000, 0x20000);
    EXPECT_EQ(ctx.r[5], 7u) << "the delay slot ran";
    EXPECT_EQ(ctx.r[8], 0u) << "t0 itself is not written";

    // A nonzero value shows that the dispatcher itself clears the PC.
    ctx.pc = 0x1234;
    psx_unknown_dispatch(&ctx, 0x80060000, 0x60000);  // zeros: nothing matches
    EXPECT_EQ(ctx.pc, 0u) << "fail-fast off: the step ends as if the code returned";
    EXPECT_EQ(g_pc0_reason, 4);
    EXPECT_EQ(unknown_dispatches(), (std::vector<uint32_t>{0x80060000}));

    ctx.pc = 0x1234;
    // The address and the key disagree on purpose of the check: 0x80000DF8 would give 0xDF8, so
    // the match has to come from the third argument.
    psx_unknown_dispatch(&ctx, 0x80000DF8, 0xE10);
    EXPECT_EQ(ctx.pc, 0u) << "the kernel key 0xE10 returns at once";
    uint64_t sentinels = g_sentinel_reach_traps;
    psx_unknown_dispatch(&ctx, PSX_EXC_RETURN_SENTINEL, 0x48);
    EXPECT_EQ(g_sentinel_reach_traps, sentinels + 1);
}

TEST(BailLedger, SeventeenthKeyOnFullProbesCountsOnItsHomeSlot) {
    // Keys (f, t) with t = 0 share the home slot when f * 0x9E3779B1 agrees in its low 10 bits.
    uint32_t keys[17];
    // The multiplier is odd, so keys agree in the low 10 bits of the product exactly when they
    // agree in their own low 10 bits. The loop therefore picks 0x1000, 0x1400 and so on up to
    // 0x5000.
    uint32_t home = (0x1000u * 0x9E3779B1u) & 0x3FF;
    int n = 0;
    for (uint32_t f = 0x1000; n < 17; f += 4) {
        if (((f * 0x9E3779B1u) & 0x3FF) == home) keys[n++] = f;
    }
    // Sixteen distinct keys with one home slot fill all the probes, the first of them landing on
    // the home slot with a count of 1.
    for (int i = 0; i < 16; i++) psx_bail_record(keys[i], 0x801FFF00, 0, 0x80010000);
    psx_bail_record(keys[16], 0x801FFF00, 0, 0x80010000);
    psx_bail_record(keys[16], 0x801FFF00, 0, 0x80010000);
    uint64_t count = 0;
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, &count, nullptr);
    // One count from the first key and two from the seventeenth make 3. The ledger is not cleared
    // here, so earlier records may push the top count higher.
    EXPECT_GE(count, 3u) << "the home slot took the overflowing key's counts";
}

}  // namespace
