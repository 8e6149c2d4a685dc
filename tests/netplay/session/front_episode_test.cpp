// Rollback episodes that begin inside a live frame of the netplay front and
// end before this side loaded their snapshot leave every tick counted once:
// a peer's episode the front follows (aborted by its beginner) and one the
// front's own wire reconciliation began (aborted by the follower).
#include <cstdlib>
#include <vector>

#include "state/rollback/psx_netplay_rb.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/vlox/vlox_rollback.h"
#include "tests/netplay/front_rollback_fixture.h"

namespace {

// The peer aborts episode `epoch` after the front's frame of tick 30 ended;
// then five frames, each counting one tick, and a frame commit for every
// tick from 30 on.
void peer_aborts_then_frames_count(FrontRollback &f, uint32_t epoch, CapturedStderr &cap) {
    rb_send_sync(f.peer(), RbSync::abort, epoch, 1, 0, 0, uint8_t(f.peer_seat()), 0);
    const uint64_t finished = g_np.frames_finished;
    for (uint32_t frame = 1; frame <= 5; frame++) {
        const uint32_t before = psx_netplay_sim_tick();
        ASSERT_TRUE(f.admit()) << cap.take();
        EXPECT_EQ(0, psx_netplay_rb_active()) << "aborted";
        psx_netplay_finish_frame();
        EXPECT_EQ(before + 1, psx_netplay_sim_tick()) << frame;
    }
    EXPECT_EQ(36u, psx_netplay_sim_tick());
    EXPECT_EQ(finished + 5, g_np.frames_finished);
    for (uint32_t t = 30; t < 36; t++) {
        uint32_t digest = 0;
        EXPECT_TRUE(kyt_hc_local_digest(&g_np.hc, t, &digest)) << "a frame commit for tick " << t;
    }
}

struct FrontEpisode : FrontRollback {
    void SetUp() override { start_at(1, 30); }

    // The peer's BEGIN of a keyframe episode (the follower's load waits for
    // the beginner's keyframe, so it stays pending) and its sealed rows.
    void peer_begins(uint32_t epoch, uint32_t load, uint32_t target) {
        const uint8_t seat = uint8_t(peer_seat());
        rb_send_sync(peer(), RbSync::begin, epoch, load + 1, load, int32_t(target), seat, kRbBeginMediaKf);
        std::vector<KytInputRow> rows;
        for (uint32_t t = load; t <= target; t++) rows.push_back(KytInputRow{t, 0xFFFF, 0, 0, 0, 1, 0, 0});
        vlox_session_send_rb_seal_rows(peer(), epoch, load, target, seat, 0, rows.data(), int(rows.size()));
    }
    // Pumps inside the running frame (as the device service does) until the
    // front waits in the episode's baseline phase.
    bool pump_into_baseline() {
        for (int i = 0; i < 500; i++) {
            if (psx_netplay_rb_active() && psx_netplay_rb_phase() == VLOX_RB_BASELINE) return true;
            FakeClock::now++;
            vlox_session_pump(peer());
            psx_netplay_pump();
        }
        return false;
    }
};

// The frame admitted at tick 30 runs while the peer's BEGIN arrives; the
// front follows into the baseline phase with its load pending and the frame
// ends there. The beginner then aborts the episode: the front keeps the
// state its frame ran, so tick 30 counts, and each later frame counts one
// tick (the tick labels of the frame commits stay those of the peer).
TEST_F(FrontEpisode, AnEpisodeAbortedBeforeTheFollowersLoadLeavesEveryFrameCounted) {
    CapturedStderr cap;
    ASSERT_TRUE(admit());
    const uint32_t epoch = (1u << 3) | uint32_t(peer_seat());
    peer_begins(epoch, 26, 29);
    ASSERT_TRUE(pump_into_baseline()) << cap.take();
    ASSERT_EQ(1, psx_netplay_rb_load_pending());
    ASSERT_EQ(0, psx_netplay_rb_episode_state_loaded());
    psx_netplay_finish_frame();
    EXPECT_EQ(31u, psx_netplay_sim_tick()) << "the live frame of tick 30 counted";

    peer_aborts_then_frames_count(*this, epoch, cap);
    const std::string err = cap.take();
    EXPECT_NE(std::string::npos, err.find("psxtovrel: rb follow epoch=8 mismatch=27 load=26 target=29 media_kf=1"))
        << err;
    EXPECT_NE(std::string::npos, err.find("psxtovrel: rb episode load_tick=26 (snap pending)")) << err;
    EXPECT_NE(std::string::npos, err.find("psxtovrel: rb episode ABORT — peer abort epoch=8 class=1")) << err;
    EXPECT_EQ(std::string::npos, err.find("rb snap applied")) << "the load never happened";
}

// The peer's frame commits of ticks past the load that come before its
// baseline of the episode may have left it before it loaded the snapshot (a
// peer still running live when it heard of the episode): they neither
// confirm a tick nor raise a divergence, and once its baseline came they are
// dropped (it sends those ticks again after its load). Without its baseline
// (it refused the episode, which ended), they count as they are. Before, the
// first ones confirmed ticks the peer then ran again on corrected input.
TEST_F(FrontEpisode, APeersDigestsPastTheLoadWaitForItsStandingInTheEpisode) {
    CapturedStderr cap;
    uint32_t local[30] = {};
    for (uint32_t t = 20; t < 30; t++) ASSERT_TRUE(kyt_hc_local_digest(&g_np.hc, t, &local[t]));
    auto peer_commits = [&](uint32_t first, uint32_t last) {
        for (uint32_t t = first; t <= last; t++) vlox_session_send_rb_frame_commit(peer(), t, ~local[t]);
        for (int i = 0; i < 5; i++) step();
    };
    auto peer_digest = [&](uint32_t t) {
        uint32_t d = 0;
        return kyt_hc_peer_digest(&g_np.hc, t, &d) ? d : 0;
    };
    const uint32_t first = (2u << 3) | uint32_t(peer_seat()), second = (3u << 3) | uint32_t(peer_seat());
    for (const uint32_t epoch : {first, second}) {
        SCOPED_TRACE(epoch);
        peer_begins(epoch, 24, 28);
        ASSERT_TRUE(pump_into_baseline()) << cap.take();
        uint32_t before[30] = {};
        for (uint32_t t = 25; t <= 27; t++) before[t] = peer_digest(t);
        peer_commits(25, 27);
        for (uint32_t t = 25; t <= 27; t++) EXPECT_EQ(before[t], peer_digest(t)) << "held, " << t;
        if (epoch == first) {
            // The episode's handshake runs in the rollback pump (the frame
            // loop's admission calls it; the plain pump only drains commits).
            vlox_session_send_rb_baseline(peer(), epoch, 24, 0x1234, 0, 0, 0);
            for (int i = 0; i < 5; i++) step();
            psx_netplay_rb_pump();
            peer_commits(26, 26);
            EXPECT_EQ(local[25], peer_digest(25)) << "dropped: the peer loaded";
            EXPECT_EQ(~local[26], peer_digest(26)) << "sent after its baseline";
            rb_aborts().from_peer = 1;
            abort_episode("next");
            rb_aborts().from_peer = 0;
        } else {
            abort_episode("refused");
            np_drain_peer_frame_commits();
            for (uint32_t t = 25; t <= 27; t++) EXPECT_EQ(~local[t], peer_digest(t)) << "released, " << t;
        }
    }
    const std::string err = cap.take();
    EXPECT_NE(std::string::npos, err.find("psxtovrel: rb peer baseline epoch=16 load=24 ")) << err;
}

// The front as the host: a mispredicted press of the peer, found by a pump
// inside the frame of tick 30, begins an episode there. The peer refuses to
// follow and aborts it before the front loaded its snapshot: the machine
// keeps what the frame ran, so tick 30 counts, and each later frame counts
// one tick.
struct FrontBeginner : FrontRollback {
    void SetUp() override { start_at(0, 30); }
};

TEST_F(FrontBeginner, AnEpisodeBegunInsideAFrameAndAbortedBeforeItsLoadLeavesEveryFrameCounted) {
    CapturedStderr cap;
    // The machine's snapshots of the ticks before (no program runs here that
    // reaches a safe point to take them).
    for (uint32_t t = 24; t < 30; t++) ASSERT_TRUE(rb_ring_save(&cpu, t, 0x80010000u)) << t;
    ASSERT_TRUE(admit());
    predict_peer_held(25, 0xBFFF);
    psx_netplay_pump();
    ASSERT_EQ(1, psx_netplay_rb_active()) << cap.take();
    ASSERT_EQ(0, psx_netplay_rb_episode_state_loaded());
    const uint32_t epoch = vlox_rb_get_epoch_id(rb_binding().rb);
    psx_netplay_finish_frame();
    EXPECT_EQ(31u, psx_netplay_sim_tick()) << "the live frame of tick 30 counted";

    peer_aborts_then_frames_count(*this, epoch, cap);
    const std::string err = cap.take();
    EXPECT_NE(std::string::npos, err.find("psxtovrel: rb wire rewind-request sim=30 t=25 slot=1 ")) << err;
    EXPECT_NE(std::string::npos, err.find("psxtovrel: rb begin epoch=" + std::to_string(epoch) + " mismatch=25 "))
        << err;
    EXPECT_NE(std::string::npos, err.find("psxtovrel: rb episode ABORT — peer abort epoch=" + std::to_string(epoch)))
        << err;
    EXPECT_EQ(std::string::npos, err.find("rb snap applied")) << "the load never happened";
}

}  // namespace
