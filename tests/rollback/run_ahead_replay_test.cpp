// Polling loops run ahead under the coordinator too (each safe-point pass of
// netplay is the full check): frames replayed with every iteration run
// leave the machine of the live frames that ran ahead, tick by tick, so a
// peer or a replay that cannot run ahead stays in step with one that does.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_spin_loop.h"
#include "state/rollback/psx_netplay_rb_realign.h"
#include "tests/support/rollback_demo.h"

namespace {

struct TickState {
    psx_test::MachineDigests digests;
    uint64_t cycles = 0;
    bool operator==(const TickState &) const = default;
};

class RunAheadReplay : public ::testing::Test {
protected:
    psx_test::RollbackDemo demo;

    void SetUp() override {
        testing::internal::CaptureStderr();
        if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
        std::string error;
        ASSERT_TRUE(demo.boot(error)) << error;
    }
    void TearDown() override {
        g_psx_spin_run_ahead = 1;
        demo.end();
        testing::internal::GetCapturedStderr();
    }
};

// Live play after the movie runs ahead; at the end of tick 275 the run-ahead
// is switched off and the coordinator loads tick 256: every replayed frame
// ends with the RAM, VRAM, sound RAM and cycle count of its live run.
TEST_F(RunAheadReplay, FramesReplayedWithEveryIterationRunMatchTheLiveOnes) {
    constexpr uint32_t kLoad = 256, kAt = 275;
    std::map<uint32_t, TickState> live, replayed;
    bool loaded = false;
    uint64_t live_ahead = 0, replay_ahead = 0;
    demo.on_frame_end = [&](uint32_t t) {
        (loaded ? replayed : live)[t] = {psx_test::machine_digests(), psx_cycle_count};
        if (t == kLoad) live_ahead = g_psx_spin_iterations;
        if (t != kAt || loaded) return;
        live_ahead = g_psx_spin_iterations - live_ahead;
        replay_ahead = g_psx_spin_iterations;
        g_psx_spin_run_ahead = 0;
        loaded = true;
        schedule_live_realign(kLoad, "test");
    };
    demo.run(kAt + (kAt - kLoad) + 2);
    ASSERT_TRUE(loaded);
    EXPECT_GT(live_ahead, 0u) << "the live frames ran polling loops ahead";
    EXPECT_EQ(replay_ahead, g_psx_spin_iterations) << "the replay ran every iteration";
    for (uint32_t t = kLoad + 1; t <= kAt; t++) {
        ASSERT_TRUE(replayed.count(t)) << "tick " << t << " was replayed";
        EXPECT_EQ(live[t], replayed[t]) << "tick " << t;
    }
}

}  // namespace
