// Guest programs that check the machine from the inside: every MIPS I
// instruction group, and interrupts taken through the RAM kernel's handler.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devices/sio/sio.h"
#include "disc/cdrom/vsync_query.h"
#include "gpu/gte/gte.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts/timers.h"
#include "tests/guest/data_disc.h"
#include "tests/guest/guest_program.h"
#include "tests/guest/programs/gte_check.h"
#include "tests/support/fixture_program.h"
#include "tools/psx_mkdisc/disc_builder.h"

namespace {

using psx_guest_test::DataDisc;
using psx_guest_test::guest_string;
using psx_guest_test::GuestProgramTest;
using psx_guest_test::make_data_disc;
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
    EXPECT_EQ(0u, failed) << "case " << failed << " (" << case_group(failed) << ": " << guest_string(result(2))
                          << ") gave 0x" << std::hex << result(0) << ", expected 0x" << result(1);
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

// A disc made by psx_mkdisc holding DATA.BIN (5000 bytes) beside a README.
// The program finds DATA.BIN through ISO 9660 and reads it sector by sector,
// each drive interrupt taken through the kernel.
TEST_F(GuestProgramTest, CdromFileLoadReadsAFileFromTheDisc) {
    const DataDisc d = make_data_disc(dir());
    const std::vector<uint8_t> &data = d.data;
    const uint32_t sum = d.sum;
    std::string error;

    load_program("cd_load");
    ASSERT_TRUE(guest_harness_insert_disc(d.cue, error)) << error;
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

// The stand-in for the compiled VSync query routine: runs only when the
// replacement falls back.
int g_vsync_fallback_runs;
void fx_vsync_query_fallback(CPUState *ctx) {
    g_vsync_fallback_runs++;
    ctx->r[2] = 0;
    ctx->pc = ctx->r[31];
}

// The same load with the VSync query replaced: while the drive loads, each
// query moves the clock to the next device event, so the program polls far
// less and loads the same bytes.
TEST_F(GuestProgramTest, VsyncWaitSkipLoadsTheSameDataWithFewerPolls) {
    const DataDisc d = make_data_disc(dir());
    std::string error;
    load_program("cd_load");
    ASSERT_TRUE(guest_harness_insert_disc(d.cue, error)) << error;
    const GuestRunFigures plain = guest_harness_run(60);
    ASSERT_TRUE(plain.program_ended);
    ASSERT_EQ(0u, guest_harness_exit_code());
    uint32_t plain_results[14];
    for (uint32_t i = 0; i < 14; i++) plain_results[i] = result(i);
    const uint32_t routine = plain_results[9];

    psx_vsync_query_hle_reset();
    load_program("cd_load");
    ASSERT_TRUE(guest_harness_insert_disc(d.cue, error)) << error;
    psx_vsync_query_hle_configure(routine, plain_results[10], plain_results[11], plain_results[12], plain_results[13]);
    psx_vsync_query_hle_set_horizon_any(1);
    // The routine becomes a compiled function the dispatcher can run.
    uint32_t words[8];
    for (uint32_t i = 0; i < 8; i++) words[i] = psx_guest_test::word(routine + 4 * i);
    g_vsync_fallback_runs = 0;
    psx_fixture::install_game_function(routine, fx_vsync_query_fallback, words, 8);
    const GuestRunFigures skipped = guest_harness_run(60);
    psx_fixture::uninstall();
    char json[1024];
    psx_vsync_query_hle_stats_json(json, sizeof json);
    psx_vsync_query_hle_reset();

    ASSERT_TRUE(skipped.program_ended);
    ASSERT_EQ(0u, guest_harness_exit_code());
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(plain_results[i], result(i)) << "result " << i;
    EXPECT_EQ(d.sum, result(2));
    const nlohmann::json stats = nlohmann::json::parse(std::string("{") + json + "}");
    EXPECT_EQ(stats["handled"], stats["calls"]);
    EXPECT_GT(stats["handled"].get<uint64_t>(), 0u);
    EXPECT_GT(stats["horizon_hits"].get<uint64_t>(), 0u);
    EXPECT_EQ(0, g_vsync_fallback_runs);
    EXPECT_LT(result(8) * 10, plain_results[8]) << "queries: skip on " << result(8) << ", off " << plain_results[8];
    EXPECT_LT(skipped.interpreted_instructions, plain.interpreted_instructions);
    // The drive's sector timing fixes when the load ends; the cycles the
    // program ran are those not skipped.
    const uint64_t ran = skipped.guest_cycles - stats["horizon_cycles"].get<uint64_t>();
    EXPECT_LT(ran * 4, plain.guest_cycles) << "ran " << ran << " of " << skipped.guest_cycles;
    EXPECT_NEAR((double)skipped.guest_cycles, (double)plain.guest_cycles, plain.guest_cycles * 0.01);
}

// Without a disc the drive answers Setloc/ReadN with errors and the program stops waiting.
TEST_F(GuestProgramTest, CdromFileLoadWithoutADiscFailsCleanly) {
    GuestRunFigures f = run_program("cd_load", 60);
    ASSERT_TRUE(f.program_ended);
    EXPECT_EQ(4u, guest_harness_exit_code()) << "the drive's error ended the wait";
}

}  // namespace
