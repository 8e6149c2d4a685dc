// The machine the stop of a rollback match compares, on the running demo: a
// side that stands live after the last tick and one that holds only its
// snapshot of that tick measure one machine alike.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/netplay_probe/stop_machine.h"
#include "tests/support/rollback_demo.h"

namespace {

// For ticks in play after the intro movie, the live machine at the end of a
// tick and, a tick later, the ring's snapshot of it measure the same (the
// snapshot's CPU record holds its resume PC, the live one whatever the guest
// left in its pc: measured with the pc, four-player matches ended "apart"
// at the stop though every frame commit agreed), and loading the snapshot to
// measure it leaves the live machine as it was.
TEST(StopMachine, ASnapshotOfATickMeasuresAsTheLiveMachineAfterIt) {
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    testing::internal::CaptureStderr();
    psx_test::RollbackDemo demo;
    std::string error;
    ASSERT_TRUE(demo.boot(error)) << error;
    constexpr uint32_t kFirst = 300, kLast = 330;
    std::map<uint32_t, StopMachine> live, from_snapshot;
    std::map<uint32_t, bool> live_kept;
    demo.on_frame_end = [&](uint32_t t) {
        if (t < kFirst || t > kLast + 1) return;
        const StopMachine now = stop_machine_now(demo.cpu());
        StopMachine held;
        if (live.count(t - 1) &&
            stop_machine_from_snapshot(rb_binding().snaps, t - 1, demo.cpu(), demo.bios_id, demo.entry_pc, &held)) {
            from_snapshot[t - 1] = held;
            live_kept[t] = stop_machine_now(demo.cpu()) == now;
        }
        live[t] = now;
    };
    demo.run(kLast + 10);
    demo.end();
    testing::internal::GetCapturedStderr();
    ASSERT_GE(from_snapshot.size(), size_t(kLast - kFirst) / 2) << "snapshots measured";
    for (const auto &[t, m] : from_snapshot) {
        SCOPED_TRACE("tick " + std::to_string(t));
        EXPECT_EQ(live[t].ram, m.ram);
        EXPECT_EQ(live[t].vram, m.vram);
        EXPECT_EQ(live[t].spu_ram, m.spu_ram);
        EXPECT_EQ(live[t].core, m.core);
        EXPECT_EQ(live[t].digest, m.digest);
        EXPECT_TRUE(live_kept[t + 1]) << "the live machine came back";
    }
}

}  // namespace
