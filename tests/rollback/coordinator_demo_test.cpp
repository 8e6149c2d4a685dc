// The rollback coordinator on the running demo: which ticks the ring keeps,
// a load of an earlier tick that resumes the guest and replays the frames
// that followed exactly, refused snapshots that leave the machine as it was,
// and a re-replay whose snapshot went stale falling back to the episode's
// load tick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "state/blob/machine_blob.h"
#include "state/blob/state_digests.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_realign.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"
#include "tests/support/rollback_demo.h"

namespace {

using psx_test::MachineDigests;

class CoordinatorDemo : public ::testing::Test {
protected:
    psx_test::RollbackDemo demo;
    std::map<uint32_t, MachineDigests> first, again;  // by tick, before and after a load
    bool loaded = false;

    void SetUp() override {
        testing::internal::CaptureStderr();
        std::string error;
        if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
        ASSERT_TRUE(demo.boot(error)) << error;
    }
    void TearDown() override {
        demo.end();
        log = testing::internal::GetCapturedStderr();
    }
    void record(uint32_t t) { (loaded ? again : first)[t] = psx_test::machine_digests(); }
    std::string stderr_so_far() {
        log += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return log;
    }
    // The ticks in lo..hi the ring holds.
    std::set<uint32_t> held(uint32_t lo, uint32_t hi) {
        std::set<uint32_t> ticks;
        for (uint32_t t = lo; t <= hi; t++)
            if (kyt_snap_ring_has(rb_binding().snaps, t)) ticks.insert(t);
        return ticks;
    }
    // Begins an episode loading `load` for target `target`, in its baseline phase.
    void begin_episode(uint32_t load, uint32_t target) {
        const VLoxRbEpisode e{rb_next_epoch_id(), load + 1, load, target, 1, 1, 0, 0, 0};
        vlox_rb_begin_episode(rb_binding().rb, &e);
        vlox_rb_set_phase(rb_binding().rb, VLOX_RB_BASELINE);
    }

private:
    std::string log;
};

// In play after the movie, with interval 16 and a dense window of 8: every
// tick is saved, the ring keeps the interval ticks and the 8 newest others.
// A realign to tick 256 queued at the end of tick 275 is applied at that
// safe point; the guest resumes at 257 and every frame from there shows the
// RAM, VRAM and sound RAM of the first time through, with the same pads.
TEST_F(CoordinatorDemo, ALoadOfAnEarlierTickReplaysTheFramesThatFollowed) {
    constexpr uint32_t kLoad = 256, kAt = 275, kEnd = 285;
    std::set<uint32_t> ring_at_load;
    demo.on_frame_end = [&](uint32_t t) {
        record(t);
        if (t != kAt || loaded) return;
        ring_at_load = held(250, kAt);
        loaded = true;
        schedule_live_realign(kLoad, "test");
    };
    demo.run(kEnd + 30);
    ASSERT_TRUE(loaded);
    EXPECT_EQ((std::set<uint32_t>{256, 266, 267, 268, 269, 270, 271, 272, 273, 274}), ring_at_load);
    EXPECT_FALSE(rb_movie_playing()) << "the ticks checked lie after the intro movie";
    ASSERT_GE(again.size(), size_t(kAt - kLoad));
    EXPECT_EQ(kLoad + 1, again.begin()->first) << "the guest resumed at the tick after the load";
    for (uint32_t t = kLoad + 1; t <= kAt; t++) {
        ASSERT_TRUE(again.count(t)) << t;
        EXPECT_EQ(first[t], again[t]) << "tick " << t;
    }
    const std::string log = stderr_so_far();
    EXPECT_NE(std::string::npos, log.find("rb realign queued tick=256 → sim=257 pin=0 (test)"));
    EXPECT_NE(std::string::npos, log.find("rb realign applied tick=256"));
    EXPECT_NE(std::string::npos, log.find("rb flush_resume pc=0x"));
    EXPECT_EQ(0, psx_netplay_rb_load_pending());
}

// A ring snapshot cut short, and one whose section table is mangled: the
// blob loader refuses each before it changes anything, the machine stays as
// it was, and the episode that wanted it is aborted.
TEST_F(CoordinatorDemo, RefusedSnapshotsLeaveTheMachineAsItWasAndAbortTheEpisode) {
    struct Case {
        uint32_t at, load;
        const char *what;
        void (*spoil)(std::vector<uint8_t> &);
    } cases[] = {
        {100, 96, "cut short", [](std::vector<uint8_t> &b) { b.resize(b.size() / 2); }},
        {112, 108, "section table", psx_test::spoil_section_table},
    };
    int done = 0;
    demo.on_frame_end = [&](uint32_t t) {
        for (const Case &c : cases) {
            if (t != c.at) continue;
            SCOPED_TRACE(c.what);
            std::vector<uint8_t> spoiled = psx_test::ring_blob(c.load);
            ASSERT_FALSE(spoiled.empty());
            c.spoil(spoiled);
            auto *copy = static_cast<uint8_t *>(std::malloc(spoiled.size()));
            std::memcpy(copy, spoiled.data(), spoiled.size());
            ASSERT_TRUE(kyt_snap_ring_store(rb_binding().snaps, c.load, copy, spoiled.size()));

            begin_episode(c.load, t);
            rb_binding().rb->callbacks.load_state(nullptr, c.load);
            const MachineDigests before = psx_test::machine_digests();
            const uint32_t core = netplay_core_digest(demo.cpu());
            try_apply_pending_load(demo.cpu());
            EXPECT_EQ(before, psx_test::machine_digests());
            EXPECT_EQ(core, netplay_core_digest(demo.cpu()));
            EXPECT_EQ(0, psx_netplay_rb_active()) << "aborted";
            EXPECT_EQ(0, psx_netplay_rb_load_pending());
            done++;
        }
    };
    demo.run(115);
    EXPECT_EQ(2, done);
    const std::string log = stderr_so_far();
    EXPECT_NE(std::string::npos, log.find("rb snap load FAILED tick=96 (pin=0 has=1"));
    EXPECT_NE(std::string::npos, log.find("rb snap load FAILED tick=108 (pin=0 has=1"));
    EXPECT_NE(std::string::npos, log.find("rb episode ABORT — snap load failed"));
}

// The episode loaded 100 and replayed to 110; its target then grew and the
// span is replayed again from 106. The ring's 106 differs from what the
// replay computed there (its audit): it is dropped as poisoned and the
// re-replay loads the episode's own load tick, 100, instead, and resumes
// at 101 with the frames of the first time through.
TEST_F(CoordinatorDemo, AStaleReReplaySnapshotFallsBackToTheLoadTick) {
    constexpr uint32_t kLoad = 100, kStale = 106, kAt = 110;
    uint32_t resumed_at = 0;
    demo.on_frame_end = [&](uint32_t t) {
        record(t);
        if (t != kAt || loaded) return;
        loaded = true;
        begin_episode(kLoad, kAt + 4);
        schedule_episode_rereplay(kStale + 1);
        ASSERT_EQ(kStale, rb_pending().load_tick);
        rb_resim().audit_valid = 1;  // what the replay computed at 106 differs
        rb_resim().audit_sim = kStale;
        rb_resim().audit_core = netplay_core_digest(demo.cpu()) ^ 1;
        try_apply_pending_load(demo.cpu());
        EXPECT_FALSE(kyt_snap_ring_has(rb_binding().snaps, kStale)) << "the poisoned snapshot left the ring";
        EXPECT_EQ(first[kLoad], psx_test::machine_digests()) << "the state of tick 100";
        EXPECT_EQ(1, rb_pending().resume_valid);
        EXPECT_EQ(kLoad, rb_tip_extend().prime_tick);
        resumed_at = demo.sim();
    };
    demo.run(kAt + 12);
    EXPECT_EQ(kLoad + 1, resumed_at);
    for (uint32_t t = kLoad + 1; t <= kAt; t++) {
        ASSERT_TRUE(again.count(t)) << t;
        EXPECT_EQ(first[t], again[t]) << "tick " << t;
    }
    const std::string log = stderr_so_far();
    EXPECT_NE(std::string::npos, log.find("rb tip-extend rereplay load=106 prefer=106 target=114 has_prefer=1"));
    EXPECT_NE(std::string::npos, log.find("rb SNAP-STALE tick=106"));
    EXPECT_NE(std::string::npos, log.find("src=ring — loaded snap differs from just-simulated state — drop poison; "
                                          "fallback load=100"));
    EXPECT_NE(std::string::npos, log.find("rb tip-extend snap applied tick=100"));
    EXPECT_NE(std::string::npos, log.find("rb arm sim=101 (target=114)"));
}

// A re-replay asked for while the replay stands at tick 104 loads a snapshot
// the replay has run through: the ring's later ones (the dense ticks up to
// 108) are still those of the machine before the episode.
TEST_F(CoordinatorDemo, AReReplayDuringTheReplayLoadsNoSnapshotPastIt) {
    constexpr uint32_t kLoad = 100, kFront = 104, kAt = 110;
    demo.on_frame_end = [&](uint32_t t) {
        if (t != kAt || loaded) return;
        loaded = true;
        const uint32_t live = vlox_session_sim_tick(rb_session());
        begin_episode(kLoad, kAt + 4);
        vlox_rb_set_phase(rb_binding().rb, VLOX_RB_REPLAY);
        vlox_session_set_sim_tick(rb_session(), kFront);
        ASSERT_TRUE(kyt_snap_ring_has(rb_binding().snaps, kAt - 2)) << "a snapshot past the replay";
        schedule_episode_rereplay(kAt);
        EXPECT_LT(rb_pending().load_tick, kFront) << "a snapshot the replay ran through";
        EXPECT_LE(kLoad, rb_pending().load_tick);
        EXPECT_TRUE(kyt_snap_ring_has(rb_binding().snaps, rb_pending().load_tick));
        rb_pending().load_valid = 0;  // the live run goes on
        vlox_rb_session_reset(rb_binding().rb);
        vlox_session_set_sim_tick(rb_session(), live);
    };
    demo.run(kAt + 2);
    EXPECT_TRUE(loaded);
}

}  // namespace
