// Which ticks the rollback coordinator snapshots, and the save requests it
// drops or defers at the safe point.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "netplay/transport/vlox_session.h"
#include "runtime/cpu_state.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/kyt/kyt_input_history.h"
#include "state/rollback/psx_netplay_rb.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/snap_ring.h"
#include "tests/netplay/session_match.h"
#include "tests/rollback/rb_session_fixture.h"

namespace {

// Drives the coordinator's snapshot requests over a connected session pair and checks which ticks
// become due, which ones the ring still holds and which save requests are dropped or deferred. A
// test calls start first, then lets live_frames play the part of both the frame end and the save,
// and compares the ticks it returns with the ring or with the pending state. The environment
// settings, the pending request and the ring are shared state, so TearDown shuts down before
// unbinding and clears the settings again.
struct Snapshots : ::testing::Test, RbTestBinding {
    void start(const char *interval, const char *dense) {
        power_on();
        setenv("PSX_NET_SNAP_INTERVAL", interval, 1);
        setenv("PSX_NET_SNAP_DENSE", dense, 1);
        // The settings are read once and then kept, so they must be forgotten after the variables
        // are set and before the coordinator starts.
        rb_forget_settings();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(connect());
        kyt_ih_reset(&history, 2);
        bind();
        psx_netplay_rb_start();
        ASSERT_NE(nullptr, rb_binding().snaps);
    }
    void TearDown() override {
        psx_netplay_rb_shutdown();
        psx_netplay_rb_bind(nullptr);
        unsetenv("PSX_NET_SNAP_INTERVAL");
        unsetenv("PSX_NET_SNAP_DENSE");
        rb_forget_settings();
        testing::internal::GetCapturedStderr();
    }
    // Requests ticks first..last as live frames end; a due snapshot is
    // "saved" by storing a small blob. Returns the ticks that were due.
    std::set<uint32_t> live_frames(uint32_t first, uint32_t last) {
        std::set<uint32_t> due;
        for (uint32_t t = first; t <= last; t++) {
            vlox_session_set_sim_tick(session, t);
            psx_netplay_rb_request_snap(t);
            if (!rb_pending().save_valid) continue;
            due.insert(t);
            auto *blob = static_cast<uint8_t *>(std::malloc(4));
            kyt_snap_ring_store(rb_binding().snaps, t, blob, 4);
            // Clearing the flag stands for the finished save. Left set, it would make the next
            // tick look due even if its own request was refused.
            rb_pending().save_valid = 0;
        }
        return due;
    }
    std::set<uint32_t> ring_ticks(uint32_t last) {
        std::set<uint32_t> held;
        for (uint32_t t = 0; t <= last; t++)
            if (kyt_snap_ring_has(rb_binding().snaps, t)) held.insert(t);
        return held;
    }
};

TEST_F(Snapshots, IntervalTicksOnlyWithoutTheDenseWindow) {
    start("16", "0");
    EXPECT_EQ((std::set<uint32_t>{16, 32}), live_frames(1, 40));
}

TEST_F(Snapshots, TheDenseWindowSavesEveryTickAndKeepsTheIntervalOnes) {
    start("16", "8");
    const auto due = live_frames(1, 40);
    EXPECT_EQ(40u, due.size());
    std::set<uint32_t> want{16, 32};
    // The window of 8 ending at tick 40 covers 40 - 8 + 1 = 33 up to 40, and of the older ticks
    // only the multiples of 16 stay.
    for (uint32_t t = 33; t <= 40; t++) want.insert(t);
    EXPECT_EQ(want, ring_ticks(40));
}

TEST_F(Snapshots, EveryTickSettlesAfterAMovie) {
    start("16", "0");
    rb_fmv().media_end_sim = 100;
    rb_fmv().lockstep_until = 200;
    // Tick 160 is the one multiple of 16 in this range, so the other 19 are due because of the
    // movie alone.
    EXPECT_EQ(20u, live_frames(150, 169).size()) << "within 332 ticks of the movie's end";
    EXPECT_EQ(169u, rb_fmv().dense_through);
    // Tick 232 is only 132 past the movie's end, yet the dense saving has already stopped at 200 +
    // 32 = 232. Only the interval tick 240 is left.
    EXPECT_EQ((std::set<uint32_t>{240}), live_frames(232, 247)) << "32 ticks past the lockstep";
}

TEST_F(Snapshots, SkippedTicks) {
    // An interval of 1 makes each tick due, so a gap in the results can only come from a skip
    // rule.
    start("1", "0");
    rb_ring().auth_snap_through = 10;
    EXPECT_EQ((std::set<uint32_t>{11, 12}), live_frames(9, 12)) << "at or below the authoritative snapshots";
    rb_pin().valid = 1;
    rb_pin().tick = 14;
    EXPECT_EQ((std::set<uint32_t>{13, 15}), live_frames(13, 15)) << "the pinned tick";
}

TEST_F(Snapshots, StaleAndUnplaceableRequests) {
    start("16", "8");
    rb_pending().save_tick = 5;
    rb_pending().save_valid = 1;
    vlox_session_set_sim_tick(session, 9);
    psx_netplay_rb_poll(cpu, 0);
    EXPECT_EQ(0, rb_pending().save_valid) << "dropped, not saved late";
    rb_pending().save_tick = 6;
    rb_pending().save_valid = 1;
    psx_netplay_rb_poll(cpu, 0);
    const std::string drops = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, drops.find("rb snap save DROP tick=5 — sim advanced to 9"));
    EXPECT_EQ(std::string::npos, drops.find("DROP tick=6")) << "logged once";

    testing::internal::CaptureStderr();
    vlox_session_set_sim_tick(session, 0);
    cpu->pc = 0x80020000;  // RAM at tick 0: no resume PC
    rb_pending().save_tick = 0;
    rb_pending().save_valid = 1;
    psx_netplay_rb_poll(cpu, 0);
    psx_netplay_rb_poll(cpu, 0);
    EXPECT_EQ(1, rb_pending().save_valid) << "kept for the next safe point";
    const std::string deferred = testing::internal::GetCapturedStderr();
    const size_t at = deferred.find("rb snap save DEFERRED tick=0");
    EXPECT_NE(std::string::npos, at);
    // The text found is 28 characters long, so searching from 30 past its start can only hit a
    // second message.
    EXPECT_EQ(std::string::npos, deferred.find("DEFERRED", at + 30)) << "logged once";
    // TearDown ends a capture, so one has to be running when the test returns.
    testing::internal::CaptureStderr();
}

}  // namespace
