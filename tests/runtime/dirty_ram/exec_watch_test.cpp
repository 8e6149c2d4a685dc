// Debug watches of the interpreter: the call/return watch's outcome codes,
// the instruction freeze, the per-frame entry statistics, the xprobe (watch
// list, rings and trip rules) and the counters under the diagnostics' names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/cycles/exec_counters.h"
#include "runtime/dirty_ram/dirty_ram_watch.h"
#include "runtime/dirty_ram/dirty_ram_xprobe.h"
#include "runtime/dirty_ram/precise_slice.h"
#include "runtime/interrupts/interrupt_check_state.h"
#include "runtime/psx_dispatch_tables.h"
#include "tests/runtime/interp_fixture.h"
#include "tests/support/fixture_program.h"

namespace psx_test {
namespace {

using namespace mips;

constexpr uint32_t kBiosFn = 0xBFC00180;  // a BIOS-table function in ROM

// Puts a result in v0 (r2) and leaves pc at 0 instead of copying ra into it, so the interpreter
// itself has to find the return address to go on from.
void bios_fn_returns(CPUState *c) {
    c->r[2] = 77;
    c->pc = 0;
}

class ExecWatch : public InterpTest {
protected:
    // The watch window, freeze settings and xprobe list are globals. They are reset here so that a
    // test starts disarmed, and again in TearDown so that nothing armed reaches tests of other
    // fixtures.
    void SetUp() override {
        InterpTest::SetUp();
        dirty_ram_watch_reset();
        dirty_ram_xprobe_reset();
    }
    void TearDown() override {
        dirty_ram_watch_reset();
        dirty_ram_xprobe_reset();
    }
    // Installs fn as the only BIOS-table row. The key is the physical address, 0xBFC00180 &
    // 0x1FFFFFFF = 0x1FC00180. The row is static so that it stays valid after this returns; a
    // second call overwrites it.
    void bios_row(PsxGuestFn fn) {
        static PsxBiosDispatchRow rows[1];
        rows[0] = {kBiosFn & 0x1FFFFFFF, 0, fn};
        psx_fixture::install_bios();
        psx_dispatch_set_bios_table(rows, 1);
    }
};

TEST_F(ExecWatch, CallretRecordsOutcomeCodesOfInterpretedJalrs) {
    const uint32_t callee = kCode + 0x100;
    struct Case {
        const char *what;
        uint32_t target;
        PsxGuestFn bios;
        int precise;
        uint32_t outcome;
    } cases[] = {
        {"dirty callee left to the run loop", callee, nullptr, 0, CALLRET_RUN_LOOP},
        {"nonlocal call continued at the return address", kBiosFn, bios_fn_returns, 0, CALLRET_NONLOCAL_DONE},
        {"no nested call in precise mode", kBiosFn, bios_fn_returns, 1, CALLRET_PRECISE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh SetUp for each case empties the call/return ring, which is why every case can
        // expect a sequence of 1 and look at entry 0.
        SetUp();
        if (c.bios) bios_row(c.bios);
        place(callee, {jr(ra), nop()});
        g_callret_lo = kCode;
        g_callret_hi = kCode + 0x10;
        ctx.r[t9] = c.target;
        ctx.r[sp] = 0x801FFF00;
        g_precise_mode = c.precise;
        // The first nop is the delay slot and the second sits at kCode + 8, the return address,
        // where the nonlocal case carries on.
        run({jalr(ra, t9), nop(), nop()});
        // Cleared before the ASSERT below, which leaves the test on failure and would otherwise
        // leave precise mode on for later tests.
        g_precise_mode = 0;
        ASSERT_EQ(1u, g_callret_seq);
        const CallretEntry &e = g_callret_ring[0];
        EXPECT_EQ(c.outcome, e.path);
        EXPECT_EQ(kCode, e.pc);
        EXPECT_EQ(c.target, e.target);
        EXPECT_EQ(0x801FFF00u, e.sp_before);
    }
}

TEST_F(ExecWatch, CallretRecordsOnlyInsideItsWindow) {
    place(kCode + 0x100, {jr(ra), nop()});
    ctx.r[t9] = kCode + 0x100;
    g_callret_lo = kCode + 4;  // the JALR sits at kCode: outside, hi excluded below too
    g_callret_hi = kCode + 8;
    run({jalr(ra, t9), nop()});
    EXPECT_EQ(0u, g_callret_seq);
    EXPECT_EQ(1, callret_armed());
    // The window is half-open, so equal bounds hold no address, not even kCode itself, and the
    // watch counts as disarmed.
    g_callret_lo = g_callret_hi = kCode;
    EXPECT_EQ(0, callret_armed()) << "an empty window records nothing";
}

TEST_F(ExecWatch, InstructionFreezeSetsTheFlagAtTheNthDispatch) {
    // The freeze address is given in physical form, without the KSEG0 bit. With nth at 2 the first
    // run only raises the count to 1; the second run sets the frozen flag.
    g_insn_freeze_addr = kCode & 0x1FFFFFFF;
    g_insn_freeze_nth = 2;
    run({nop()});
    EXPECT_EQ(1u, g_insn_freeze_count);
    EXPECT_EQ(0u, g_insn_log_frozen);
    dirty_ram_log_marker(0x11, 0x22, 'A');
    EXPECT_EQ(1u, g_dirty_ram_insn_log_seq);
    // The marker's kind is stored less 0x38: 'A' is 0x41, so the field holds 9.
    EXPECT_EQ((uint8_t)('A' - 0x38), g_dirty_ram_insn_log.transferred);
    run({nop()});
    EXPECT_EQ(1u, g_insn_log_frozen);
    dirty_ram_log_marker(0x33, 0x44, 'B');
    EXPECT_EQ(1u, g_dirty_ram_insn_log_seq) << "a frozen log keeps its record";
    EXPECT_EQ(0x11u, g_dirty_ram_insn_log.pc);
}

// A frame is closed by the first dispatch of the same address in a later frame. Three dispatches
// of 0x1A954 in frame 10 reach the history and the maximum only when frame 11 dispatches it again.
TEST_F(ExecWatch, Re954CountsPerFrameAndKeepsFinishedFrames) {
    s_frame_count = 10;
    for (int i = 0; i < 3; i++) dirty_ram_re954_note_dispatch(0x1A954);
    s_frame_count = 11;
    dirty_ram_re954_note_dispatch(0x46264);
    dirty_ram_re954_note_dispatch(0x1A954);
    char buf[4096];
    int n = dirty_ram_re954_json(buf, sizeof buf);
    std::string s(buf, n);
    EXPECT_NE(s.find("\"dispatch_8001A954\": {\"max_per_frame\":3,\"cur_frame\":11,\"cur_count\":1,"
                     "\"history\":[{\"f\":10,\"n\":3,"),
              std::string::npos)
        << s;
    // The maximum covers finished frames only: this address has one dispatch in the current frame
    // 11, yet still shows a maximum of 0 and no history.
    EXPECT_NE(s.find("\"dispatch_80046264\": {\"max_per_frame\":0,\"cur_frame\":11,\"cur_count\":1,\"history\":[]},\n"),
              std::string::npos);
    EXPECT_EQ(0u, s.find("\"reentry_interp_8001A954\""));
    EXPECT_LT(dirty_ram_re954_json(buf, 40), 40) << "cut at whole lines";
}

// Numbers follow C prefixes (010 is 8, 0x10 is 16, 20 is decimal) and are kept without the segment
// bits, so 0x8001A954 becomes 0x1A954. Blanks, tabs, commas and semicolons separate them, repeated
// or not. Parsing stops at the first word that is no number: "x 0x1000" yields nothing.
TEST_F(ExecWatch, XprobeWatchListParsing) {
    struct Case {
        const char *text;
        std::vector<uint32_t> pcs;
    } cases[] = {
        {"0x8001A954, 0x80046264;x", {0x1A954, 0x46264}},
        {"  010\t0x10;;20 ", {8, 0x10, 20}},
        {"x 0x1000", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        dirty_ram_xprobe_watch_set(c.text);
        ASSERT_EQ((int)c.pcs.size(), dirty_ram_xprobe_watch_count());
        for (size_t i = 0; i < c.pcs.size(); i++) {
            uint32_t pc = 0;
            EXPECT_EQ(1, dirty_ram_xprobe_watch_get((int)i, &pc));
            EXPECT_EQ(c.pcs[i], pc);
        }
        // One past the last entry is refused, and the null output pointer is not written through.
        EXPECT_EQ(0, dirty_ram_xprobe_watch_get((int)c.pcs.size(), nullptr));
    }
    std::string many;
    // Forty numbers are offered and the list keeps 32; the rest are dropped.
    for (int i = 1; i <= 40; i++) many += std::to_string(i) + ",";
    dirty_ram_xprobe_watch_set(many.c_str());
    EXPECT_EQ(32, dirty_ram_xprobe_watch_count());
}

TEST_F(ExecWatch, XprobeWatchComesFromTheEnvironmentOnFirstUseOnly) {
    setenv("PSX_XPROBE_WATCH", "0x80010000 0x80020000", 1);
    // Asking for the count is itself the first use that reads the variable. The reset in SetUp
    // makes this work whatever ran before, and the changed value below is then ignored.
    EXPECT_EQ(2, dirty_ram_xprobe_watch_count());
    setenv("PSX_XPROBE_WATCH", "0x80030000", 1);
    EXPECT_EQ(2, dirty_ram_xprobe_watch_count());
    dirty_ram_xprobe_watch_set("0x80040000");
    unsetenv("PSX_XPROBE_WATCH");
    EXPECT_EQ(1, dirty_ram_xprobe_watch_count());
}

TEST_F(ExecWatch, XprobeCountsCrossingsPerFrameIntoItsRings) {
    dirty_ram_xprobe_watch_set("0x8001A954 0x80050000");
    dirty_ram_xprobe_arm(0, 0, 0);
    s_frame_count = 5;
    ctx.r[a0] = 0xA0;
    ctx.r[v0] = 0xB0;
    // The last argument tells the side of the call: 0 records a0 on the way in, 1 records v0 on
    // the way out. Each side counts as a crossing, so this one call gives frame 5 two of them.
    dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0x80012340, 0);
    dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0x80012340, 1);
    dirty_ram_xprobe_call_note(&ctx, 0x80060000, 0, 0);  // not watched
    s_frame_count = 6;
    dirty_ram_xprobe_call_note(&ctx, 0x80050000, 0, 0);
    EXPECT_EQ(3u, dirty_ram_xprobe_detail_total());
    ASSERT_EQ(1u, dirty_ram_xprobe_summary_total()) << "frame 5 closed when frame 6 began";
    XprobeSummary s;
    ASSERT_TRUE(dirty_ram_xprobe_summary(0, &s));
    EXPECT_EQ(5u, s.frame);
    EXPECT_EQ(2u, s.crossings);
    EXPECT_EQ(2u, s.crossings_a954);
    XprobeDetail d;
    ASSERT_TRUE(dirty_ram_xprobe_detail(0, &d));
    EXPECT_EQ(0x1A954u, d.pc);
    EXPECT_EQ(0x80012340u, d.value);
    EXPECT_EQ(0xA0u, d.reg) << "a0 before the call";
    ASSERT_TRUE(dirty_ram_xprobe_detail(1, &d));
    EXPECT_EQ(0xB0u, d.reg) << "v0 after it";
    EXPECT_FALSE(dirty_ram_xprobe_detail(3, &d));

    char buf[56000];
    int n = dirty_ram_xprobe_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string j(buf, n);
    EXPECT_EQ(0u, j.find("{\"tripped\":0,\"trip_frame\":0,"));
    EXPECT_NE(j.find("\"watched\":[\"0x0001A954\",\"0x00050000\"]"), std::string::npos);
    EXPECT_EQ('}', j.back());
    n = dirty_ram_xprobe_json(buf, 300);
    EXPECT_LT(n, 300);
    EXPECT_EQ('}', buf[n - 1]) << "a short buffer still gets a closed object";
}

// Entries are addressed by their running number, not by ring slot. After capacity + 5 notes,
// numbers 0 to 4 are overwritten and 5 is the oldest left; the value passed equals the number,
// which shows that the right slot is read.
TEST_F(ExecWatch, XprobeDetailRingWrapsAtItsCapacity) {
    dirty_ram_xprobe_watch_set("0x80050000");
    for (uint32_t i = 0; i < kXprobeDetailCap + 5; i++) dirty_ram_xprobe_call_note(&ctx, 0x80050000, i, 0);
    XprobeDetail d;
    EXPECT_FALSE(dirty_ram_xprobe_detail(4, &d)) << "overwritten";
    ASSERT_TRUE(dirty_ram_xprobe_detail(5, &d));
    EXPECT_EQ(5u, d.value);
    ASSERT_TRUE(dirty_ram_xprobe_detail(kXprobeDetailCap + 4, &d));
    EXPECT_EQ(kXprobeDetailCap + 4, d.value);
}

TEST_F(ExecWatch, XprobeTripsOnceOverItsFrameLimitAfterWarmup) {
    dirty_ram_xprobe_watch_set("0x80050000");
    // Allows two crossings a frame, counted towards a trip from frame 10 on. Five crossings in
    // frame 9 therefore pass, and in frame 10 the third one ends the process.
    dirty_ram_xprobe_arm(2, 0, 10);
    s_frame_count = 9;
    for (int i = 0; i < 5; i++) dirty_ram_xprobe_call_note(&ctx, 0x80050000, 0, 0);  // warming up
    s_frame_count = 10;
    dirty_ram_xprobe_call_note(&ctx, 0x80050000, 0, 0);
    dirty_ram_xprobe_call_note(&ctx, 0x80050000, 0, 0);
    // The exit happens in a child process, so the test run itself goes on after the trip.
    EXPECT_EXIT(dirty_ram_xprobe_call_note(&ctx, 0x80050000, 0, 0), ::testing::ExitedWithCode(1),
                "xprobe: interp<->compiled boundary onset trip");
}

TEST_F(ExecWatch, CountersUnderTheDiagnosticsNamesAreTheModulesOwn) {
    g_irq_check.refuse_depth = 3;
    g_irq_check.refuse_iec = 4;
    EXPECT_EQ(3u, g_nestgate_depth);
    EXPECT_EQ(4u, g_nestgate_iec);
    // Equal addresses show one variable under two names, so a write through either is seen by the
    // other; a copy could pass the value checks above.
    EXPECT_EQ(&g_nestgate_rfepend, &g_irq_check.refuse_rfe);
    uint64_t before = g_sentinel_reach_dirty;
    // The counter is compared with its earlier value, so counts left by other tests do not matter.
    dirty_ram_dispatch(&ctx, 0x80000048, 0);
    EXPECT_EQ(before + 1, g_sentinel_reach_dirty);
    EXPECT_EQ(0u, g_psx_recent_fn_i);
}

}  // namespace
}  // namespace psx_test
