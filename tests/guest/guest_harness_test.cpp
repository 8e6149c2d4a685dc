// The guest harness and the RAM test kernel: programs load with their
// registers and the kernel's tables in place, run to their end through the
// scheduler loop, and a stopped run leaves the machine ready for the next one.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bios/ram_kernel/psx_kernel_layout.h"
#include "disc/image/ps1_exe_parser.h"
#include "runtime/cpu_state.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "tests/guest/guest_program.h"
#include "tests/support/temp_dir.h"

namespace {

using psx_guest_test::GuestProgramTest;
using psx_guest_test::word;

TEST_F(GuestProgramTest, HelloRunsToItsEndAndLeavesItsResults) {
    GuestRunFigures f = run_program("hello", 10);
    ASSERT_TRUE(f.program_ended);
    EXPECT_EQ(42u, guest_harness_exit_code());
    EXPECT_EQ(1240u, word(kGuestResultsAddress));  // sum of squares 0..15
    EXPECT_EQ(0u, word(kGuestResultsAddress + 4));
    EXPECT_EQ(uint32_t(-12345) / 7u, word(kGuestResultsAddress + 8));
    EXPECT_GT(f.interpreted_instructions, 0u);
    EXPECT_EQ(0u, f.vblanks);
}

TEST_F(GuestProgramTest, KernelTablesSitWhereTheRuntimeReadsThem) {
    load_program("hello");
    // The exception vector: lui k0 / addiu k0 / jr k0 / nop, to the handler.
    const uint32_t hi = word(0x80000080), lo = word(0x80000084);
    EXPECT_EQ(0x3C1Au, hi >> 16);
    EXPECT_EQ(0x275Au, lo >> 16);
    EXPECT_EQ(0x03400008u, word(0x80000088));
    EXPECT_EQ(0u, word(0x8000008C));
    EXPECT_EQ(PSX_KERNEL_CODE, (hi << 16) + (uint32_t)(int32_t)(int16_t)(lo & 0xFFFF));
    // A0/B0/C0 in the form the dispatcher runs itself.
    for (uint32_t v : {0xA0u, 0xB0u, 0xC0u}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(0x3C08u, word(0x80000000 + v) >> 16);
        EXPECT_EQ(0x2508u, word(0x80000004 + v) >> 16);
        EXPECT_EQ(0x01000008u, word(0x80000008 + v));
        EXPECT_EQ(0u, word(0x8000000C + v));
    }
    // Current thread: 0x108 -> record -> TCB 0, in use; the others free.
    EXPECT_EQ(PSX_KERNEL_TCB0, word(word(0x80000108)));
    EXPECT_EQ(PSX_KERNEL_TCB0, word(0x80000110));
    EXPECT_EQ(uint32_t(PSX_KERNEL_TCB_COUNT * 192), word(0x80000114));
    EXPECT_EQ(0x4000u, word(PSX_KERNEL_TCB0));
    for (uint32_t i = 1; i < PSX_KERNEL_TCB_COUNT; ++i) EXPECT_EQ(0x1000u, word(PSX_KERNEL_TCB0 + 192 * i));
    EXPECT_EQ(PSX_KERNEL_ECB0, word(0x80000120));
    EXPECT_EQ(uint32_t(PSX_KERNEL_ECB_COUNT * 28), word(0x80000124));
    // The main thread starts with the EXE's entry registers.
    const CPUState &cpu = guest_harness_cpu();
    EXPECT_EQ(0x80010000u, word(PSX_KERNEL_TCB0 + PSX_TCB_PC));
    EXPECT_EQ(cpu.r[28], word(PSX_KERNEL_TCB0 + PSX_TCB_REG(28)));
    EXPECT_EQ(0x801FFFF0u, word(PSX_KERNEL_TCB0 + PSX_TCB_REG(29)));
}

TEST_F(GuestProgramTest, ZeroStackBaseGetsTheDefaultStack) {
    std::vector<uint8_t> exe = program_bytes("hello");
    ASSERT_GE(exe.size(), 2048u);
    const uint32_t zero = 0, sp = 0x801E0000, size = 0x100;
    std::memcpy(exe.data() + 0x30, &zero, 4);
    std::string error;
    ASSERT_TRUE(guest_harness_load_buffer(exe, error)) << error;
    EXPECT_EQ(kGuestDefaultStack, guest_harness_cpu().r[29]);
    EXPECT_EQ(kGuestDefaultStack, word(PSX_KERNEL_TCB0 + PSX_TCB_REG(29)));
    // A given stack base and size: sp = base + size.
    std::memcpy(exe.data() + 0x30, &sp, 4);
    std::memcpy(exe.data() + 0x34, &size, 4);
    ASSERT_TRUE(guest_harness_load_buffer(exe, error)) << error;
    EXPECT_EQ(sp + size, guest_harness_cpu().r[29]);
    EXPECT_TRUE(guest_harness_run(10).program_ended);
    EXPECT_EQ(42u, guest_harness_exit_code());
}

TEST_F(GuestProgramTest, BadExeIsRefusedWithOneLine) {
    std::string error;
    EXPECT_FALSE(guest_harness_load_file((dir() / "missing.exe").string(), error));
    EXPECT_NE(std::string::npos, error.find("missing.exe"));
    std::vector<uint8_t> junk(4096, 0x5A);
    EXPECT_FALSE(guest_harness_load_buffer(junk, error));
    EXPECT_NE(std::string::npos, error.find("PS-X EXE"));
}

// The loader checks the regions it writes itself, whoever made the record:
// a region past RAM's end would write beyond the host buffer or wrap onto the
// program's own words.
TEST_F(GuestProgramTest, LoaderRefusesRegionsOutsideRam) {
    std::string error;
    auto exe = PSXTovrel::PS1ExeParser::parse_buffer(program_bytes("hello"), error);
    ASSERT_TRUE(exe) << error;
    struct Case {
        uint32_t b_addr, b_size;
        const char *message;
    } cases[] = {
        {0x801FFF00, 0x10000000, "BSS section [0x801FFF00, +0x10000000) lies outside guest RAM"},
        {0x801FFF00, 0x10000, "BSS section [0x801FFF00, +0x10000) lies outside guest RAM"},
        {0x00100000, 0x10, "BSS section [0x00100000, +0x10) lies outside guest RAM"},
    };
    for (const Case &c : cases) {
        PSXTovrel::PS1Executable bad = *exe;
        bad.header.b_addr = c.b_addr;
        bad.header.b_size = c.b_size;
        EXPECT_FALSE(guest_harness_load_exe(bad, error));
        EXPECT_EQ(error, c.message);
    }
    PSXTovrel::PS1Executable bad_text = *exe;
    bad_text.header.t_addr = 0x801FFFF0;
    EXPECT_FALSE(guest_harness_load_exe(bad_text, error));
    EXPECT_NE(error.find("text [0x801FFFF0"), std::string::npos) << error;
    // A region ending exactly at the end of RAM loads and the program runs.
    PSXTovrel::PS1Executable edge = *exe;
    edge.header.b_addr = 0x801FFF00;
    edge.header.b_size = 0x100;
    ASSERT_TRUE(guest_harness_load_exe(edge, error)) << error;
    EXPECT_TRUE(guest_harness_run(10).program_ended);
    EXPECT_EQ(42u, guest_harness_exit_code());
}

TEST_F(GuestProgramTest, StoppedRunLeavesTheMachineReadyForTheNextLoad) {
    // Stopped at the second VBlank, long before the program would end.
    GuestRunFigures stopped = run_program("irq_count", 2);
    EXPECT_FALSE(stopped.program_ended);
    EXPECT_EQ(2u, stopped.vblanks);
    // The same program again, to its end.
    GuestRunFigures full = run_program("irq_count", 30);
    ASSERT_TRUE(full.program_ended);
    EXPECT_EQ(0u, guest_harness_exit_code());
    EXPECT_EQ(5u, word(kGuestResultsAddress));
    // And a hook may stop a run itself.
    load_program("irq_count");
    GuestRunFigures hooked = guest_harness_run(30, [](uint64_t vblank) {
        if (vblank == 3) guest_harness_stop();
    });
    EXPECT_FALSE(hooked.program_ended);
    EXPECT_EQ(3u, hooked.vblanks);
}

// The kernel's B0 thread calls under the scheduler loop, in both scheduler
// modes, and BIOS calls with no function.
class KernelCalls : public GuestProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(KernelCalls, ThreadCallsAndUnknownBiosCalls) {
    load_program("kernel_calls");
    psx_hle_scheduler_set_default(GetParam());
    GuestRunFigures f = guest_harness_run(10);
    psx_hle_scheduler_set_default(1);
    ASSERT_TRUE(f.program_ended);
    ASSERT_EQ(0u, guest_harness_exit_code());
    using psx_guest_test::result;
    const uint32_t worker_entry = result(2);
    EXPECT_EQ(0xFF000001u, result(0)) << "the first free TCB";
    EXPECT_EQ(0x4000u, result(1));
    EXPECT_GE(worker_entry, 0x80010000u);
    EXPECT_NE(0u, result(3));
    EXPECT_EQ(0u, result(4)) << "the caller's SR (interrupts off), saved with the mode stack pushed";
    EXPECT_EQ(1u, result(5)) << "ChangeThread returns 1 once the main thread runs again";
    EXPECT_EQ(1u, result(6)) << "the worker ran up to its ChangeThread back";
    EXPECT_EQ(2u, result(7)) << "the worker went on from there and ended";
    EXPECT_EQ(1u, result(8));
    EXPECT_EQ(0x1000u, result(9)) << "CloseThread frees the TCB";
    EXPECT_EQ(0xFFFFFFFFu, result(10)) << "a handle that names no TCB";
    EXPECT_EQ(0xFF000003u, result(11)) << "TCBs 1, 2 and 3";
    EXPECT_EQ(0xFFFFFFFFu, result(12)) << "all four TCBs in use";
    EXPECT_EQ(0u, result(13));
    EXPECT_EQ(2u, result(14));
    EXPECT_EQ(0xB07Fu, result(15));
    EXPECT_EQ(PSX_KERNEL_TCB0, word(word(0x80000108))) << "the main thread is current at the end";
}
INSTANTIATE_TEST_SUITE_P(SchedulerModes, KernelCalls, ::testing::Values(1, 0),
                         [](const auto &info) { return info.param ? "Deterministic" : "Fibers"; });

}  // namespace
