// The admission scheduler through its real binding, on a scripted clock and
// scripted session statistics.
#include "sched_fixture.h"

namespace {

using Sched = SchedFixture;

// Drives the scheduler call by call and checks its answer, the reason it gives and what it logs or
// counts. A test sets the sim tick, remote tip and lead with at(), moves now by hand, then calls
// kyt_sched_pre_admit before a tick or miss() for input that has not come. An answer of 1 means
// wait; 0 means go on, which after a miss means with invented input. Waits run from the first call
// that met them, so the order of clock steps and calls matters, and the debt and counters in g_kyt
// carry over between the calls of a test.
TEST_F(Sched, WireTickByConsumptionMode) {
    delay = 3;
    EXPECT_EQ(100u, kyt_sched_wire_for_sim(100));
    EXPECT_NE(std::string::npos, lines().find("consumption REAL-DELAY"));
    with_env({{"KYT_RB_ZERO_DELAY", "1"}});
    EXPECT_EQ(103u, kyt_sched_wire_for_sim(100));
    // A negative delay counts as none, and a large one is capped at 255: 100 + 300 would give 400,
    // but the answer is 355.
    delay = -1;
    EXPECT_EQ(100u, kyt_sched_wire_for_sim(100));
    delay = 300;
    EXPECT_EQ(355u, kyt_sched_wire_for_sim(100));
    EXPECT_NE(std::string::npos, lines().find("consumption ZERO-DELAY"));
    // With this name still set, the 103 below would not show that the PSX_ name works by itself.
    unsetenv("KYT_RB_ZERO_DELAY");
    with_env({{"PSX_RB_ZERO_DELAY", "1"}});
    delay = 3;
    EXPECT_EQ(103u, kyt_sched_wire_for_sim(100)) << "the PSX_ twin";
    unsetenv("PSX_RB_ZERO_DELAY");
}

TEST_F(Sched, NullStatisticsAndAnEmptyBinding) {
    // Without statistics nothing holds a tick back before admission, but a miss waits: there is no
    // tip or lead to justify inventing input.
    EXPECT_EQ(0, kyt_sched_pre_admit(1, 1, nullptr));
    const char *reason = "x";
    EXPECT_EQ(1, kyt_sched_on_remote_miss(1, 1, 1, nullptr, 4, &reason));
    // With no binding each entry point must still return; the pre-admission check lets the tick
    // through and the wire tick equals the sim tick.
    kyt_sched_bind(nullptr);
    at(50, 60, 10);
    EXPECT_EQ(0, kyt_sched_pre_admit(50, 50, &stats));
    kyt_sched_on_remote_miss(1, 50, 50, &stats, 4, &reason);
    kyt_sched_note_mispredict(3);
    kyt_sched_note_remote_hit();
    kyt_sched_post_admit(1);
    kyt_sched_sync_delay_from_session();
    kyt_sched_note_episode_boundary();
    EXPECT_EQ(50u, kyt_sched_wire_for_sim(50));
}

TEST_F(Sched, TheDebtGrowsOnTheEighthCallThenEveryFourth) {
    at(10, 8, -2);
    for (int call = 1; call <= 16; call++) {
        ASSERT_EQ(0, kyt_sched_pre_admit(10, 10, &stats)) << call;  // one wire tick: no shaving yet
        // Eight milliseconds are added at calls 8, 12 and 16, so the loop ends with 24 owed.
        const uint32_t want = call < 8 ? 0 : call < 12 ? 8 : call < 16 ? 16 : 24;
        EXPECT_EQ(want, g_kyt.ts_debt_ms) << call;
    }
    // Each new wire tick waits at most 6 ms until the debt is paid.
    uint32_t wire = 11;
    // The first call on wire tick 11 takes its 6 ms off the debt at once (24 - 6 = 18); the later
    // calls on that tick only wait out the time, 5 ms being too short and 6 enough.
    ASSERT_EQ(1, kyt_sched_pre_admit(11, wire, &stats));
    EXPECT_STREQ("timesync_pace", kyt_sched_admit_stall_tag());
    EXPECT_EQ(18u, g_kyt.ts_debt_ms);
    now += 5;
    EXPECT_EQ(1, kyt_sched_pre_admit(11, wire, &stats));
    now += 1;
    at(11, 20, 3);  // no longer behind: the debt stops growing
    EXPECT_EQ(0, kyt_sched_pre_admit(11, wire, &stats));
    // Three more wire ticks pay 6 ms each, 18 to 12 to 6 to 0. The debt already reads 0 while the
    // last wait is still running.
    for (uint32_t debt : {12u, 6u, 0u}) {
        now += 17;
        wire++;
        EXPECT_EQ(1, kyt_sched_pre_admit(wire, wire, &stats));
        EXPECT_EQ(debt, g_kyt.ts_debt_ms);
        now += 6;
        EXPECT_EQ(0, kyt_sched_pre_admit(wire, wire, &stats));
    }
    EXPECT_NE(std::string::npos, lines().find("kyt: timesync pacing (debt=24 ms"));
    now += 17;
    wire++;
    EXPECT_EQ(0, kyt_sched_pre_admit(wire, wire, &stats)) << "paid";
}

TEST_F(Sched, NoDebtDuringAnEpisodeOrWithTimeSyncOff) {
    at(10, 8, -2);
    episode = true;
    // Twenty calls would otherwise owe 32 ms, from calls 8, 12, 16 and 20, so a debt of 0 shows
    // that the episode blocks the growth.
    for (int i = 0; i < 20; i++) kyt_sched_pre_admit(10, 10, &stats);
    EXPECT_EQ(0u, g_kyt.ts_debt_ms);
    // The episode must be over here, or it would hide whether the switch alone stops the debt.
    episode = false;
    with_env({{"KYT_RB_TIMESYNC", "0"}});
    for (int i = 0; i < 20; i++) kyt_sched_pre_admit(10, 10, &stats);
    EXPECT_EQ(0u, g_kyt.ts_debt_ms);
    unsetenv("KYT_RB_TIMESYNC");
}

TEST_F(Sched, BootTipWaitWhateverTheLead) {
    struct Case {
        int32_t d;
        uint32_t tip;
        int32_t lead;
        bool waits;
    } cases[] = {{3, 3, 50, true}, {3, 0, -5, true}, {1, 2, 9, true}, {3, 4, 1, false}};
    for (const Case &c : cases) {
        delay = c.d;
        bind();
        at(2, c.tip, c.lead);
        const char *reason = nullptr;
        // Asks for the first wire tick past the tip, a gap of 1. Tips 0, 2 and 3 wait under leads
        // from -5 to 50, while tip 4 is past the boot wait.
        const int r = miss(c.tip + 1, &reason);
        if (c.waits) {
            EXPECT_EQ(1, r);
            EXPECT_STREQ("boot_tip_wait", reason);
            EXPECT_STREQ("boot_tip_wait", kyt_sched_admit_stall_tag());
        } else {
            EXPECT_STRNE("boot_tip_wait", reason ? reason : "");
        }
    }
    EXPECT_NE(std::string::npos, lines().find("kyt: boot tip wait sim=2"));
}

TEST_F(Sched, PredictionCapFreeze) {
    at(60, 50, -10);
    const char *reason = nullptr;
    // Wire tick 55 is 5 ahead of tip 50, over the cap of 4. Each refused call adds a stall, but
    // the freeze is entered and logged once.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(1, miss(55, &reason, 1, 4));
        EXPECT_STREQ("pcap_freeze", reason);
        now += 3;
    }
    std::string out = lines();
    const size_t first = out.find("kyt: pcap FREEZE enter wire=55 remote=50 P=4 gap=5 D=3");
    ASSERT_NE(std::string::npos, first);
    // Starting 20 characters on skips the "FREEZE enter" inside the match already found.
    EXPECT_EQ(std::string::npos, out.find("FREEZE enter", first + 20)) << "once until an admission completes";
    EXPECT_EQ(3u, g_kyt.pcap_stalls);
    kyt_sched_post_admit(0);
    EXPECT_NE(std::string::npos, lines().find("pcap FREEZE exit"));
    // The completed admission ended the first freeze, so this miss counts as a second entry.
    EXPECT_EQ(1, miss(56, &reason, 1, 4));
    EXPECT_EQ(2u, g_kyt.pcap_enters);
    // A gap of 4 equals the cap and is allowed. The miss may still wait for another reason, so
    // only a pcap_freeze wait fails the check.
    EXPECT_EQ(0, miss(54, &reason, 1, 4) == 1 && std::string(reason) == "pcap_freeze") << "within the cap";
}

TEST_F(Sched, TheFirstMissOfANewWireTickWaits) {
    at(40, 40, 0);
    const char *reason = nullptr;
    EXPECT_EQ(1, miss(40, &reason));
    EXPECT_STREQ("runway_grace", reason);
    now += 1;
    EXPECT_EQ(1, miss(40, &reason)) << "the budget is at least the 8 ms floor";
    // By now 31 ms have passed since the first miss, beyond the grace, so the input is invented
    // and the stall tag is cleared.
    now += 30;
    EXPECT_EQ(0, miss(40, &reason));
    EXPECT_STREQ("RUNWAY_EMPTY", reason);
    EXPECT_EQ("", std::string(kyt_sched_admit_stall_tag()));
    EXPECT_NE(std::string::npos, lines().find("kyt: invent sim=40 wire=40 remote_tip=40 D=3 pred_depth=0"));
}

TEST_F(Sched, GraceFloorZeroInventsAtOnceButStaleWaitsStay) {
    with_env({{"KYT_RB_INVENT_GRACE_MS", "0"}});
    const char *reason = nullptr;
    at(40, 40, 0);
    EXPECT_EQ(0, miss(40, &reason));
    EXPECT_STREQ("RUNWAY_EMPTY", reason);
    at(41, 40, 1);
    EXPECT_EQ(0, miss(41, &reason)) << "gap 1, adaptive grace off with the floor";
    // Depth-stale: gap 3 waits max(RTT, 40) ms.
    at(43, 40, -3);
    EXPECT_EQ(1, miss(43, &reason));
    EXPECT_STREQ("depth_stale_wait", reason);
    now += 40;
    EXPECT_EQ(0, miss(43, &reason));
    // Tip-stale: gap-1 invent off and a positive lead waits 4 x RTT in 150..400.
    with_env({{"KYT_RB_INVENT_GRACE_MS", "0"}, {"KYT_RB_GAP1_INVENT", "0"}});
    // The gap is 1 again, but with gap-1 invention off the miss must wait for the peer.
    at(50, 49, 2);
    EXPECT_EQ(1, miss(50, &reason));
    EXPECT_STREQ("tip_stale_wait", reason);
    // The wait ends at exactly 150 ms, the lower bound, so four times this RTT does not exceed it.
    now += 149;
    EXPECT_EQ(1, miss(50, &reason));
    now += 1;
    EXPECT_EQ(0, miss(50, &reason));
    EXPECT_STREQ("TIP_STALE", reason);
    unsetenv("KYT_RB_INVENT_GRACE_MS");
    unsetenv("KYT_RB_GAP1_INVENT");
}

// Runs the runway grace of one seat for one wire tick to its expiry.
void expire(SchedFixture &f, uint32_t wire, int seat = 1) {
    const char *reason = nullptr;
    // Tip and wire tick are equal, so the miss has gap 0 and takes the runway grace; the loop
    // steps the clock until the scheduler stops waiting.
    f.at(wire, wire, 0);
    while (f.miss(wire, &reason, seat) == 1) f.now += 2;
}

TEST_F(Sched, TheFifteenthExpirySwitchesTheGraceOff) {
    for (uint32_t w = 100; w < 114; w++) expire(*this, w);
    EXPECT_EQ(14u, g_kyt.inv_gap1);
    const char *reason = nullptr;
    // If the hit also cleared the expiry count, the expiry at 114 would be the first and not the
    // fifteenth, and the grace would stay on.
    kyt_sched_note_remote_hit();  // restarts only the gap-1 streak
    expire(*this, 114);
    EXPECT_NE(std::string::npos, lines().find("kyt: invent grace OFF 5s"));
    at(115, 115, 0);
    EXPECT_EQ(0, miss(115, &reason)) << "off: invented at once";
    now += 5000;
    EXPECT_EQ(1, miss(116, &reason)) << "back after 5 s";

    // A seat moving on from a wait that did not expire restarts the count.
    kyt_sched_forget_grace();
    const size_t offs = lines().size();
    // Fourteen expiries again, one short of the limit. The wait at 214 is left after one call, so
    // the expiry at 215 starts a new count.
    for (uint32_t w = 200; w < 214; w++) expire(*this, w);
    at(214, 214, 0);
    EXPECT_EQ(1, miss(214, &reason));  // first sight, then the input arrives
    expire(*this, 215);
    EXPECT_EQ(std::string::npos, lines().find("OFF 5s", offs)) << "the unexpired wait restarted the count";
}

TEST_F(Sched, Gap1WithASteadyPeerWaitsTheShortGraceThenInvents) {
    bind(true);
    rtt = 24;  // grace 24 / 2 + 4 = 16 ms
    // The tip advances every 17 ms: steady.
    for (uint32_t t = 60; t < 66; t++) {
        at(t, t, 1);
        kyt_sched_pre_admit(t, t, &stats);
        now += 17;
    }
    at(66, 65, 1);
    // Tip 65 was seen 17 ms before the loop ended; going back 10 ms puts the clock 7 ms after it,
    // while the next input is not yet due.
    now -= 10;
    kyt_sched_pre_admit(66, 66, &stats);
    const char *reason = nullptr;
    const uint32_t start = now;
    while (miss(66, &reason) == 1) {
        EXPECT_STREQ("gap1_grace", reason);
        now += 1;
        // Bounds the loop, so a grace that does not end fails the test instead of hanging it.
        ASSERT_LT(now - start, 40u);
    }
    EXPECT_STREQ("GAP1_PHASE", reason);
    EXPECT_LE(now - start, 16u);
    EXPECT_GE(now - start, 8u);
}

TEST_F(Sched, DelaySyncFromTheSession) {
    VLoxSessionCallbacks cb{[](uint32_t, VLoxInputFrame *, void *) {},
                            [](uint32_t, const VLoxInputFrame *, int, void *) {}, nullptr, nullptr, nullptr};
    // The sync only raises the delay of 3: a committed 1 leaves it, a committed 4 wins, and the
    // floor flag lifts it to at least 5, which a committed 9 exceeds.
    struct Case {
        uint8_t committed;
        int32_t floor_flag;
        int32_t want;
    } cases[] = {{1, 0, 3}, {4, 0, 4}, {3, 1, 5}, {9, 1, 9}};
    for (const Case &c : cases) {
        VLoxSessionConfig cfg{2, 0, c.committed, 3, 1, 0x564C4F58, 0};
        session = vlox_session_create(&cfg, &cb);
        // The sync writes its result here, so each case has to start from 3 again.
        delay = 3;
        floor_flag = c.floor_flag;
        kyt_sched_sync_delay_from_session();
        EXPECT_EQ(c.want, delay) << int(c.committed);
        vlox_session_destroy(session);
        session = nullptr;
    }
    EXPECT_NE(std::string::npos, lines().find("kyt: delay floor 3 → 5"));
}

}  // namespace
