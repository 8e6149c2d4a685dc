// Guest programs that check the machine from the inside: every MIPS I
// instruction group, and interrupts taken through the RAM kernel's handler.
#include <gtest/gtest.h>

#include "runtime/timers.h"
#include "tests/guest/guest_program.h"

namespace {

using psx_guest_test::GuestProgramTest;
using psx_guest_test::guest_string;
using psx_guest_test::result;

constexpr uint64_t kVblankCycles = 564480;

const char *case_group(uint32_t id) {
    switch (id / 100) {
    case 1: return "ALU";
    case 2: return "shifts";
    case 3: return "multiply/divide";
    case 4: return "branches and jumps";
    case 5: return "loads and stores";
    case 6: return "unaligned access";
    case 7: return "load delay";
    case 8: return "COP0";
    case 9: return "SYSCALL and faults";
    default: return "?";
    }
}

TEST_F(GuestProgramTest, EveryMips1InstructionGroupChecksItself) {
    GuestRunFigures f = run_program("cpu_mips1", 10);
    ASSERT_TRUE(f.program_ended) << "the program did not end within 10 VBlanks";
    const uint32_t failed = guest_harness_exit_code();
    EXPECT_EQ(0u, failed) << "case " << failed << " (" << case_group(failed) << ": "
                          << guest_string(result(2)) << ") gave 0x" << std::hex << result(0)
                          << ", expected 0x" << result(1);
}

// Root counter 2 interrupts every 32,768 cycles and VBlank every 564,480; the
// program waits for five VBlanks with both enabled, then stops the counter.
TEST_F(GuestProgramTest, TimerAndVblankInterruptsAreTakenAndCounted) {
    // The counter's own tally of the interrupts it raised.
    uint64_t fired_before = 0, fired = 0;
    load_program("irq_count");
    timers_get_debug(2, nullptr, nullptr, nullptr, &fired_before);
    GuestRunFigures f = guest_harness_run(30);
    timers_get_debug(2, nullptr, nullptr, nullptr, &fired);
    ASSERT_TRUE(f.program_ended);
    ASSERT_EQ(0u, guest_harness_exit_code());
    EXPECT_EQ(5u, result(0)) << "VBlanks the kernel counted";
    EXPECT_EQ(5u, result(2)) << "VBlanks the callback saw";
    EXPECT_GE(f.vblanks, 5u);
    const uint32_t timers = result(1);
    EXPECT_EQ(timers, result(3)) << "the callback ran for every counter interrupt";
    EXPECT_EQ(fired - fired_before, timers) << "every counter interrupt was taken, once";
    // Up to the fifth VBlank: 5 x 564,480 cycles, 86.1 counter periods.
    EXPECT_GE(timers, 5 * kVblankCycles / 32768 - 1);
    EXPECT_LE(timers, 5 * kVblankCycles / 32768 + 1);
    EXPECT_EQ(0u, result(4)) << "no delivery without a pending line";
    EXPECT_LE(result(5), result(0) + timers);
    EXPECT_GE(result(5), timers);
    EXPECT_GT(result(6), 100u) << "the main loop ran between interrupts";
    EXPECT_EQ(1u, result(7)) << "the interrupted loop's registers survived every interrupt";
}

}  // namespace
