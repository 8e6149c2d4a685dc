// The post-load probe: off unless PSX_POST_LOAD_PROBE starts with "1"; when
// armed it logs 300 VBlanks (lines 1..32, every 15th, the last, and every
// VBlank without GPU commands) and reports where a stall sat when it ends.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "frontend/frame/post_load_probe.h"
#include "gpu/processor/gpu.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_cycles.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/machine/psx_machine.h"
#include "tests/support/temp_dir.h"

namespace {

// Feeds the probe simulated VBlanks and checks the text it prints to stderr, its countdown and the
// cycle diagnostics flag it raises while running. A test sets the switch, starts the capture, arms
// the probe and then calls the VBlank hook, in that order, because arming reads the switch and
// prints a line of its own. A GPU write between two hook calls decides whether a VBlank counts as
// stalled. The probe's state is global, so the fixture resets it before and after a test.
class PostLoadProbe : public ::testing::Test {
protected:
    void SetUp() override {
        post_load_probe_reset();
        psx_machine_power_on(&cpu);
    }
    void TearDown() override { post_load_probe_reset(); }
    CPUState cpu{};
};

TEST_F(PostLoadProbe, StaysOffWithoutTheSwitch) {
    psx_test::ScopedEnv env("PSX_POST_LOAD_PROBE", "0");
    post_load_probe_arm();
    EXPECT_EQ(post_load_probe_left(), 0);
    EXPECT_EQ(g_plp_cycle_diag, 0);
}

TEST_F(PostLoadProbe, LogsTheScheduledLinesAndEveryStall) {
    psx_test::ScopedEnv env("PSX_POST_LOAD_PROBE", "1");
    testing::internal::CaptureStderr();
    post_load_probe_arm();
    EXPECT_EQ(post_load_probe_left(), 300);
    EXPECT_EQ(g_plp_cycle_diag, 1);
    cpu.pc = 0x80012340;
    for (int vblank = 1; vblank <= 300; vblank++) {
        // Leaving out the GPU write for three VBlanks makes one stall. It ends at 103, the first
        // VBlank with a write again, and leaves 300 - 3 = 297 writes for the closing total.
        const bool stalled = vblank >= 100 && vblank <= 102;
        if (!stalled) gpu_write_gp0(0x00000000);  // a NOP
        post_load_probe_on_vblank(0, 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(post_load_probe_left(), 0);
    EXPECT_EQ(g_plp_cycle_diag, 0);

    std::set<int> lines;
    const std::regex line("post_load_probe #([0-9]+): live=0x80012340 ");
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) lines.insert(std::stoi((*it)[1]));
    std::set<int> want;
    for (int i = 1; i <= 32; i++) want.insert(i);
    // 15 and 30 already fall in the opening run, and 300 is itself a multiple of 15, which covers
    // the last VBlank. 100 to 102 are not multiples, so their lines come from the stall rule.
    for (int i = 45; i <= 300; i += 15) want.insert(i);
    want.insert({100, 101, 102});
    EXPECT_EQ(lines, want);
    EXPECT_NE(err.find("savestate: post_load_probe armed (300 vblanks;"), std::string::npos);
    EXPECT_NE(err.find("post_load_probe STALL_END at #103 after 3 vblanks"), std::string::npos) << err;
    // The two escaped bytes are the UTF-8 multiplication sign. The literal is split after them
    // because a hex escape takes in the hex digits that follow and would swallow the 3.
    EXPECT_NE(err.find("post_load_probe live_pcs (end): 0x80012340\xC3\x97"
                       "3\n"),
              std::string::npos);
    EXPECT_NE(err.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=297\n"),
              std::string::npos);
}

// Each line shows what the runtime's counters did since the line before (the
// first: since the load armed the probe), never a fixed 0.
TEST_F(PostLoadProbe, LinesShowHowTheRuntimesCountersMoved) {
    psx_test::ScopedEnv env("PSX_POST_LOAD_PROBE", "1");
    testing::internal::CaptureStderr();
    post_load_probe_arm();
    g_debug_current_func_addr = 0x80011110;
    // The counters are raised after arming and by increments, so the first line must show the
    // difference from their values at arming, whatever they held before.
    g_dirty_ram_blocks_run += 2;
    g_dirty_ram_insns_run += 7;
    g_dirty_pump_count += 1;
    g_guest_store_count += 5;
    g_idle_skip_count += 3;
    g_idle_skip_cycles += 4000;
    post_load_probe_on_vblank(0, 1);
    // Just the store counter moves before the second line, which must then read 9, not the running
    // 14.
    g_guest_store_count += 9;
    post_load_probe_on_vblank(0, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("post_load_probe #1: "), std::string::npos) << err;
    EXPECT_NE(err.find(" func=0x80011110 "), std::string::npos) << err;
    EXPECT_NE(err.find(" dirty_blks=2 dins=7 dpump=1 stores=5 "), std::string::npos) << err;
    EXPECT_NE(err.find(" idle_skip(n=3 cyc=4000) "), std::string::npos) << err;
    EXPECT_NE(err.find(" dirty_blks=0 dins=0 dpump=0 stores=9 "), std::string::npos) << "the second line's own";
}

}  // namespace
