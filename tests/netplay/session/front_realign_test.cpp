// A live realign of the netplay front in rollback mode: the guest resumes at
// the snapshot only once the tick after it is admitted (published on the
// peers' rows like any live tick), and that tick is the next one counted,
// whether the realign was queued in the admission barrier or inside the
// running frame.
#include <cstring>

#include "state/rollback/psx_netplay_rb.h"
#include "state/rollback/psx_netplay_rb_realign.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "tests/netplay/front_rollback_fixture.h"

namespace {

constexpr uint32_t kSnap = 27;

struct FrontRealign : FrontRollback {
    void SetUp() override {
        start_at(1, 30);
        // The machine's snapshots of the ticks before (no program runs here
        // that reaches a safe point to take them), resuming in the program.
        cpu.pc = 0x80010000u;
        for (uint32_t t = 24; t < 30; t++) ASSERT_TRUE(rb_ring_save(&cpu, t, 0x80010000u)) << t;
    }

    // After the load: the barrier admits the tick after the snapshot (its
    // flush would resume the guest there), that frame counts it, and the
    // ticks count on one per frame.
    void next_ticks_count_from_the_snapshot(CapturedStderr &cap) {
        ASSERT_TRUE(admit()) << cap.take();
        EXPECT_EQ(kSnap + 1, psx_netplay_sim_tick());
        EXPECT_EQ(1, g_np.admitted);
        EXPECT_EQ(1, psx_netplay_rb_live_resume_pending()) << "the resume waits for the barrier's flush";
        rb_pending().resume_valid = 0;  // as the flush leaves it (it long-jumps into the guest)
        for (uint32_t t = kSnap + 1; t <= kSnap + 3; t++) {
            if (t > kSnap + 1) {
                ASSERT_TRUE(admit()) << cap.take();
            }
            psx_netplay_finish_frame();
            EXPECT_EQ(t + 1, psx_netplay_sim_tick()) << "the frame counted tick " << t;
        }
        const std::string err = cap.take();
        EXPECT_NE(std::string::npos, err.find("psxtovrel: rb realign applied tick=27 ")) << err;
    }
};

// Queued in the barrier (by a pump there): the load is applied in a pass
// that admits nothing, and the barrier's flush leaves the guest waiting; the
// next pass admits the tick.
TEST_F(FrontRealign, QueuedInTheBarrierTheGuestWaitsForTheTickAfterTheSnapshot) {
    CapturedStderr cap;
    ASSERT_TRUE(admit());
    psx_netplay_finish_frame();
    ASSERT_EQ(31u, psx_netplay_sim_tick());
    schedule_live_realign(kSnap, "test");
    EXPECT_EQ(0, psx_netplay_rb_try_admit()) << "the load is applied, no tick admitted";
    ASSERT_EQ(1, psx_netplay_rb_live_resume_pending()) << cap.take();
    psx_netplay_barrier_flush_resume();  // returns: resuming now would run an unadmitted frame
    EXPECT_EQ(1, psx_netplay_rb_live_resume_pending());
    next_ticks_count_from_the_snapshot(cap);
}

// Queued inside the running frame of tick 31: the guest's safe points go on
// without the load, and that frame is void (its end applies the load and
// counts nothing).
TEST_F(FrontRealign, QueuedInsideAFrameThatFrameIsVoid) {
    CapturedStderr cap;
    ASSERT_TRUE(admit());
    psx_netplay_finish_frame();
    ASSERT_TRUE(admit());
    schedule_live_realign(kSnap, "test");
    psx_netplay_poll_snap(&cpu, 0x80010000u);
    EXPECT_EQ(1, psx_netplay_rb_live_realign_queued()) << "not applied inside the frame";
    psx_netplay_finish_frame();
    EXPECT_EQ(kSnap + 1, psx_netplay_sim_tick()) << "the void frame counted nothing";
    EXPECT_EQ(0, g_np.admitted);
    next_ticks_count_from_the_snapshot(cap);
}

}  // namespace
