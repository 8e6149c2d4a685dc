// Guest programs that check the machine from the inside: every MIPS I
// instruction group, and interrupts taken through the RAM kernel's handler.
#include <gtest/gtest.h>

#include "devices/sio.h"
#include "gpu/gte.h"
#include "tools/psx_mkdisc/disc_builder.h"
#include "runtime/timers.h"
#include "tests/guest/programs/gte_check.h"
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

// The same registers and commands on the host's GTE give what the guest read
// back through MFC2/CFC2.
TEST_F(GuestProgramTest, GteCommandsThroughCop2MatchTheHostGte) {
    GuestRunFigures f = run_program("gte_check", 10);
    ASSERT_TRUE(f.program_ended);
    ASSERT_EQ(0u, guest_harness_exit_code());
    GTEState s{};
    for (const auto &w : gte_check_ctrl) gte_ctc2(s, w[0], w[1]);
    for (const auto &w : gte_check_data) gte_mtc2(s, w[0], w[1]);
    const char *names[] = {"RTPS", "RTPT", "NCLIP", "AVSZ3"};
    uint32_t k = 0;
    for (int c = 0; c < 4; ++c) {
        switch (gte_check_commands[c]) {
        case GTE_CHECK_RTPS: gte_rtps(s, GTE_CHECK_RTPS); break;
        case GTE_CHECK_RTPT: gte_rtpt(s, GTE_CHECK_RTPT); break;
        case GTE_CHECK_NCLIP: gte_nclip(s, GTE_CHECK_NCLIP); break;
        default: gte_avsz3(s, GTE_CHECK_AVSZ3); break;
        }
        for (uint32_t reg : gte_check_reads) EXPECT_EQ(gte_mfc2(s, reg), result(k++)) << names[c] << " data " << reg;
        EXPECT_EQ(gte_cfc2(s, 31), result(k++)) << names[c] << " FLAG";
    }
    EXPECT_NE(0u, result(11)) << "RTPS left a depth in SZ3";
    // The third vertex lies far off screen: RTPT saturated SX2/SY2 and said so.
    EXPECT_NE(0u, result(2 * (GTE_CHECK_READS + 1) - 1) & 0x6000u);
}

// The host changes the pad's buttons at every VBlank; the program polls once
// per VBlank, driven by the pad's acknowledge interrupts.
TEST_F(GuestProgramTest, PadPollSeesTheButtonsOfEachFrame) {
    static const uint16_t kWords[] = {0xFFFF, 0xFFEF, 0xBFFF, 0x7FF7, 0xFFFE, 0x0000, 0xFFFF, 0xFFFF};
    load_program("pad_poll");
    sio_set_pad_state(kWords[0]);
    GuestRunFigures f = guest_harness_run(20, [](uint64_t vblank) { sio_set_pad_state(kWords[vblank % 8]); });
    ASSERT_TRUE(f.program_ended);
    ASSERT_EQ(0u, guest_harness_exit_code()) << "a byte or an acknowledge never came";
    for (uint32_t frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(0x41u, result(4 * frame)) << "digital pad ID";
        EXPECT_EQ(0x5Au, result(4 * frame + 1));
        EXPECT_EQ(kWords[frame + 1], result(4 * frame + 2)) << "buttons set at VBlank " << frame + 1;
        EXPECT_EQ(4u, result(4 * frame + 3)) << "one acknowledge after each byte but the last";
    }
}

// A disc made by psx_mkdisc: the program finds DATA.BIN through ISO 9660 and
// reads it sector by sector, each drive interrupt taken through the kernel.
TEST_F(GuestProgramTest, CdromFileLoadReadsAFileFromTheDisc) {
    std::vector<uint8_t> data(5000);
    uint32_t sum = 0;
    for (size_t i = 0; i < data.size(); ++i) sum += data[i] = (uint8_t)(i * 7 + (i >> 8));
    std::filesystem::create_directories(dir() / "files");
    psx_test::write_file(dir() / "files" / "README.TXT", std::vector<uint8_t>(100, 'r'));
    psx_test::write_file(dir() / "files" / "DATA.BIN", data);
    DiscSpec spec;
    spec.source_dir = dir() / "files";
    spec.out_dir = dir() / "disc";
    DiscResult disc;
    std::string error;
    ASSERT_TRUE(build_disc(spec, disc, error)) << error;

    load_program("cd_load");
    ASSERT_TRUE(guest_harness_insert_disc(disc.cue.string(), error)) << error;
    GuestRunFigures f = guest_harness_run(60);
    ASSERT_TRUE(f.program_ended);
    ASSERT_EQ(0u, guest_harness_exit_code());
    EXPECT_GT(result(0), 16u) << "after the volume descriptors";
    EXPECT_EQ(5000u, result(1));
    EXPECT_EQ(sum, result(2));
    EXPECT_EQ(uint32_t(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24), result(3));
    EXPECT_GE(result(4), 5u) << "one data-ready interrupt per sector read (1 + 1 + 3)";
    EXPECT_EQ(0u, result(7)) << "no drive errors";
}

// Without a disc the drive answers Setloc/ReadN with errors and the program stops waiting.
TEST_F(GuestProgramTest, CdromFileLoadWithoutADiscFailsCleanly) {
    GuestRunFigures f = run_program("cd_load", 60);
    ASSERT_TRUE(f.program_ended);
    EXPECT_EQ(4u, guest_harness_exit_code()) << "the drive's error ended the wait";
}

}  // namespace
