// The netplay front's barrier and frame: a match with a bare peer admits one
// tick per frame, the starvation latch, the catch-up budget, liveness and the
// wait text.
#include "devices/sio/sio.h"
#include "netplay/transport/vlox_session_internal.h"
#include "tests/netplay/front_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using psx_test::ScopedEnv;

// Each test calls start() itself instead of a SetUp, so it can set environment variables, check
// the state without a session, or play several matches in turn. The front under test is
// process-wide state (g_np), while the fixture owns only the match around it, and TearDown drops
// that match even when a test stopped early.
struct FrontBarrier : ::testing::Test {
    std::unique_ptr<FrontMatch> m;
    void start(int seats = 2, int seat = 0) {
        m = std::make_unique<FrontMatch>(seats, seat);
        CapturedStderr cap;
        ASSERT_TRUE(m->start());
        ASSERT_TRUE(m->run_until_running());
        cap.take();
    }
    void TearDown() override { m.reset(); }
    VLoxSessionStats stats() {
        VLoxSessionStats st{};
        vlox_session_get_stats(g_np.session, &st);
        return st;
    }
};

TEST_F(FrontBarrier, EachFrameAdmitsOneTickAndTheSeatsPadsReachThePorts) {
    for (int seat : {0, 1}) {
        SCOPED_TRACE(seat);
        start(2, seat);
        PeerSeat &peer = *m->peers[size_t(1 - seat)];
        // Buttons are active low: 0xFFEF holds bit 4 down and 0xBFFF bit 14, so pads that landed
        // in each other's port would show.
        peer.pad = PsxNetPad{0xFFEF, 128, 128, 128, 128, 1, 1};
        PsxNetPad mine{0xBFFF, 128, 128, 128, 128, 1, 1};
        // The local pad is staged only at tick 20; the ten ticks up to 30 give it time to pass
        // through the input delay.
        ASSERT_TRUE(m->run_to(20));
        psx_netplay_stage_local(&mine);
        ASSERT_TRUE(m->run_to(30));
        EXPECT_EQ(0xFFEF, sio_get_pad_buttons_slot(1 - seat)) << "the peer's pad";
        EXPECT_EQ(0xBFFF, sio_get_pad_buttons_slot(seat)) << "the local pad, delayed like the peer's";
        // Admits tick 30 without finishing its frame, so the next poll falls in the same frame;
        // only psx_netplay_finish_frame moves the sim tick on to 31.
        ASSERT_TRUE(m->admit());
        const uint32_t admitted = stats().admitted_ticks;
        EXPECT_EQ(1, psx_netplay_poll_admit()) << "a second poll in the frame pumps but admits nothing new";
        EXPECT_EQ(admitted, stats().admitted_ticks);
        EXPECT_EQ(30u, psx_netplay_sim_tick());
        psx_netplay_finish_frame();
        EXPECT_EQ(31u, psx_netplay_sim_tick());
        // The old match must go before start() makes the next: assigning make_unique's result
        // would build the new one while the old still lived, and both use g_np.
        m.reset();
    }
}

// Plays until the front's sim tick stays put for 100 ms; the tick it waits at.
uint32_t run_until_stuck(FrontMatch &m) {
    uint32_t last = psx_netplay_sim_tick();
    // quiet counts the steps in a row without a new tick. The bound of 5000 steps ends a run that
    // never settles, and its last tick is returned just the same.
    for (int quiet = 0, i = 0; quiet < 100 && i < 5000; i++) {
        if (psx_netplay_poll_admit()) psx_netplay_finish_frame();
        m.step();
        quiet = psx_netplay_sim_tick() == last ? quiet + 1 : 0;
        last = psx_netplay_sim_tick();
    }
    return last;
}

TEST_F(FrontBarrier, TheStarvationLatchHoldsUntilThePeerLeadsAgain) {
    ScopedEnv enter("PSX_NET_STARVATION_ENTER_FRAMES", "0");
    ScopedEnv diag("PSX_NET_STARVATION_DIAG", "1");
    // An extra lead of "bad" acts like an unset one. With "5" the latch stays shut, because the
    // peer cannot run far enough ahead of a front that is itself waiting at tick 71.
    struct Case {
        const char *extra_lead;
        bool releases;
    } cases[] = {{nullptr, true}, {"bad", true}, {"5", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.extra_lead ? k.extra_lead : "unset");
        ScopedEnv extra("PSX_NET_STARVATION_EXIT_HR_LEAD", k.extra_lead);
        start();
        // The peer's inputs end at tick 40, so the front plays 0 to 40 and waits at 41. The later
        // limit of 70 makes it wait at 71, past tick 60, where the latch may close.
        m->peers_up_to = 40;
        CapturedStderr below;
        EXPECT_EQ(41u, run_until_stuck(*m)) << "the peer confirmed tick 40 last";
        for (int i = 0; i < 5; i++) EXPECT_EQ(0, psx_netplay_poll_admit());
        EXPECT_EQ(std::string::npos, below.take().find("latched")) << "no latch below tick 60";

        m->peers_up_to = 70;
        CapturedStderr cap;
        EXPECT_EQ(71u, run_until_stuck(*m));
        EXPECT_NE(std::string::npos,
                  cap.take().find("psxtovrel: delay_sync_starvation latched sim=71 lead=1 D=2 (enter=0)\n"));

        // The peer runs as far as the front's inputs let it: a lead of the delay.
        m->peers_up_to = 0xFFFFFFFF;
        // Steps without polling the front, so the three polls below are the first to see the
        // regained lead: two are still refused and the third decides.
        for (int i = 0; i < 200 && psx_netplay_remote_lead() < 2; i++) m->step();
        ASSERT_GE(psx_netplay_remote_lead(), 2);
        CapturedStderr cap2;
        EXPECT_EQ(0, psx_netplay_poll_admit());
        EXPECT_EQ(0, psx_netplay_poll_admit());
        EXPECT_EQ(k.releases ? 1 : 0, psx_netplay_poll_admit()) << "released on the third poll with enough lead";
        EXPECT_EQ(k.releases,
                  cap2.take().find("psxtovrel: delay_sync_starvation cleared sim=71 lead=") != std::string::npos);
        m.reset();
    }
}

TEST_F(FrontBarrier, LivenessAndTheWaitText) {
    char text[64];
    // Starts at 7 so that the 0 expected below must have been written by the call.
    uint32_t sim = 7;
    int lead = 7;
    psx_netplay_admit_wait_info(text, sizeof text, &sim, &lead);
    EXPECT_STREQ("inactive", text);
    EXPECT_EQ(0u, sim);
    EXPECT_EQ(1500u, psx_netplay_running_liveness_timeout_ms());
    start();
    // Sets the tick directly to test both sides of the limit: at 47 a running session has no
    // timeout, from 48 on it has 1500 ms. The jump also leaves the front without the peer's input,
    // which gives the stall whose name is read below.
    vlox_session_set_sim_tick(g_np.session, 47);
    EXPECT_EQ(0u, psx_netplay_running_liveness_timeout_ms());
    vlox_session_set_sim_tick(g_np.session, 48);
    EXPECT_EQ(1500u, psx_netplay_running_liveness_timeout_ms());
    EXPECT_EQ(0, psx_netplay_poll_admit()) << "tick 48 is not the peer's";
    psx_netplay_admit_wait_info(text, 4, &sim, nullptr);
    EXPECT_EQ(3u, std::strlen(text)) << "cut to the buffer";
    psx_netplay_admit_wait_info(text, sizeof text, &sim, nullptr);
    EXPECT_STREQ(vlox_admit_stall_name(stats().stall_code), text);
    EXPECT_EQ(48u, sim);
}

TEST_F(FrontBarrier, APeerGoneSilentIsDisconnectedAfterTheTimeout) {
    start();
    ASSERT_TRUE(m->run_to(50));
    // Starts the silence at the present fake time: 1499 ms later the peer still counts as there,
    // at 1501 ms it is gone.
    psx_netplay_touch_peer_liveness();
    m->peers.clear();  // the peer's process is gone
    FakeClock::now += 1499;
    EXPECT_FALSE(psx_netplay_peer_disconnected(1500));
    FakeClock::now += 2;
    EXPECT_TRUE(psx_netplay_peer_disconnected(1500));
    EXPECT_FALSE(psx_netplay_peer_disconnected(0)) << "no timeout while the rule says none";
}

TEST(FrontCatchup, TheBudgetIsTheLeadBeyondTheDelayUpToTheCap) {
    // The budget is the larger of the credit and lead - delay, kept between 0 and the cap: lead 70
    // with delay 2 gives 68, cut to 64, and credit 6 wins over 3 - 2 = 1. A cap that is unset,
    // above 64 or not wholly a number ("8x") gives 0.
    struct Case {
        const char *cap;
        int credit, lead, delay, want;
    } cases[] = {
        {"8", 0, 10, 2, 8}, {"8", 0, 5, 2, 3},  {nullptr, 0, 10, 2, 0}, {"65", 0, 10, 2, 0},  {"8x", 0, 10, 2, 0},
        {"8", 6, 3, 2, 6},  {"8", -3, 1, 2, 0}, {"0", 0, 10, 2, 0},     {"64", 0, 70, 2, 64},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.cap ? k.cap : "unset");
        ScopedEnv cap("PSX_NET_CATCHUP_CAP", k.cap);
        EXPECT_EQ(k.want, np_catchup_budget_for(k.credit, k.lead, k.delay));
    }
    EXPECT_EQ(0, psx_netplay_catchup_budget()) << "no session";
}

}  // namespace
