// The scheduler's auto delay bound to a real session pair on loopback: the
// host's raise goes out as DELAY_SYNC and both ends switch at the same tick.
#include "sched_fixture.h"
#include "tests/netplay/session_match.h"

namespace {

using SchedSession = SchedFixture;

// A host whose arrival window says: 600 ticks (with the one the next call
// adds), 30 misses, 20 ms late on average, at a 17 ms tick.
void lossy_window() {
    g_kyt.ts_tick_ema_ms = 17;
    g_kyt.aw_ticks = 599;
    g_kyt.aw_misses = 30;
    g_kyt.aw_late_count = 30;
    g_kyt.aw_late_sum = 600;
    g_kyt.aw_late_max = 35;
}

TEST_F(SchedSession, AnAutoDelayRaiseReachesBothEnds) {
    Match m(2, 5);
    ASSERT_TRUE(m.run_until_running());
    ASSERT_TRUE(m.run_through(9, 20000, true));
    session = m[0];
    delay = 5;
    bind();
    lossy_window();
    at(10, 12, 2);
    EXPECT_EQ(0, kyt_sched_pre_admit(10, 10, &stats));
    const std::string out = lines();
    // 30 misses in 600 ticks are 50‰, and 600 ms over 30 late arrivals average 20 ms.
    EXPECT_NE(std::string::npos, out.find("kyt: auto delay 5 → 7 (arrival: miss=30/600 (50‰) late avg=20ms")) << out;
    ASSERT_EQ(1, m[0]->delay_pending) << "the session's first change goes at once";
    const uint32_t effective = m[0]->pending_effective_tick;
    // The switch tick is the current tick 10, plus twice the old delay of 5, plus 8, which is 28.
    // After tick 26 both ends must hold the change as pending and still use 5; after tick 27 both
    // must use 7.
    EXPECT_EQ(10u + 2 * 5 + 8, effective);
    ASSERT_TRUE(m.run_through(effective - 2, 20000, true));
    EXPECT_EQ(1, m[1]->delay_pending);
    EXPECT_EQ(effective, m[1]->pending_effective_tick);
    EXPECT_EQ(5, vlox_session_committed_delay(m[0]));
    EXPECT_EQ(5, vlox_session_committed_delay(m[1]));
    ASSERT_TRUE(m.run_through(effective - 1, 20000, true));
    EXPECT_EQ(7, vlox_session_committed_delay(m[0]));
    EXPECT_EQ(7, vlox_session_committed_delay(m[1]));
    // The match is destroyed at the end of this body, before TearDown unbinds, so the bound
    // pointer must not keep pointing into it.
    session = nullptr;
}

TEST_F(SchedSession, TargetsAndStreaks) {
    Match m(2, 5);
    ASSERT_TRUE(m.run_until_running());
    session = m[0];
    struct Case {
        const char *name;
        int32_t forced_relay, d;
        uint32_t misses;
        int64_t lead_sum;
        bool requested;
        int32_t target;
    } cases[] = {
        {"a forced relay never proposes below 6", 1, 5, 0, 600 * 4, true, 6},
        {"no misses and a long lead lowers, but only after a streak of 3", 0, 8, 0, 600 * 4, false, 0},
        {"too few ticks", 0, 5, 30, 0, false, 0},
    };
    for (const Case &c : cases) {
        delay = c.d;
        bind();
        // The fixture's bind() does not set forced_relay, so the current binding is copied,
        // changed and bound again.
        KytSchedBinding b = g_kyt_binding;
        b.forced_relay = c.forced_relay;
        kyt_sched_bind(&b);
        g_kyt.ts_tick_ema_ms = 17;
        // The short window is chosen by the case's name, so renaming that case would give it 600
        // ticks.
        g_kyt.aw_ticks = std::string(c.name) == "too few ticks" ? 119 : 600;
        g_kyt.aw_misses = c.misses;
        g_kyt.aw_lead_sum = c.lead_sum;
        // Clears a request left by the case before, which would otherwise count as this one's.
        m[0]->delay_pending = 0;
        at(10, 12, 2);
        // One call per case cannot build the streak of 3 that lowering needs, so the second case
        // must request nothing.
        kyt_sched_pre_admit(10, 10, &stats);
        EXPECT_EQ(c.requested, m[0]->delay_pending == 1) << c.name;
        if (c.requested) {
            EXPECT_EQ(c.target, m[0]->pending_delay) << c.name;
        }
    }
    session = nullptr;
}

}  // namespace
