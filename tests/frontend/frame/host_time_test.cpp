/*
 * Checks the frame pacer and the millisecond clock and sleep helpers against a fake clock that the
 * tests move by hand, so waits take no real time. Each pacer test sets a deadline and a clock
 * value, calls the wait, then looks at the new deadline and the recorded sleeps. The last test
 * puts the system clock back and really sleeps.
 */
#include <gtest/gtest.h>

#include "frontend/frame/host_time.h"
#include "tests/frontend/fake_clock.h"

namespace {

constexpr double PERIOD_MS = 16.683350016683352;
constexpr uint64_t P = 16683;  // the period in microsecond ticks, truncated

TEST(FramePacer, FirstCallReturnsAtOnceAndSetsTheDeadlineOnePeriodAhead) {
    FakeClock c;
    FramePacer pacer{0};
    frame_pacer_wait(&pacer, PERIOD_MS);
    EXPECT_EQ(pacer.deadline, 1000000 + P);
    EXPECT_TRUE(c.sleeps.empty());
}

TEST(FramePacer, ThreePeriodsLateKeepsThePhaseAndCatchesUp) {
    FakeClock c;
    FramePacer pacer{c.now};
    uint64_t d = c.now;
    // The three calls move the deadline to d + P, d + 2P and d + 3P while the clock stands still,
    // so late frames are made up without sleeping.
    c.now = d + 3 * P;
    frame_pacer_wait(&pacer, PERIOD_MS);
    EXPECT_EQ(pacer.deadline, d + P);  // two periods behind the clock
    frame_pacer_wait(&pacer, PERIOD_MS);
    frame_pacer_wait(&pacer, PERIOD_MS);
    EXPECT_EQ(pacer.deadline, d + 3 * P);
    EXPECT_TRUE(c.sleeps.empty());
    EXPECT_EQ(c.now, d + 3 * P);
}

TEST(FramePacer, TwelvePeriodsLateResynchronises) {
    FakeClock c;
    uint64_t d = c.now;
    FramePacer pacer{d};
    // Twelve periods late is past the catch-up limit: the new deadline is counted from the clock,
    // 12P + P, instead of from the old deadline.
    c.now = d + 12 * P;
    frame_pacer_wait(&pacer, PERIOD_MS);
    EXPECT_EQ(pacer.deadline, d + 13 * P);
    // Eleven periods late still keeps the old phase.
    pacer.deadline = d;
    c.now = d + 11 * P;
    frame_pacer_wait(&pacer, PERIOD_MS);
    EXPECT_EQ(pacer.deadline, d + P);
}

TEST(FramePacer, SleepsOneMillisecondShortThenSpins) {
    struct Case {
        uint64_t left;
        std::vector<uint32_t> sleeps;
    } cases[] = {
        {1500, {}},            // under 2 ms: spin only
        {5000, {4}},           // 5 ms: sleep 4, spin the rest
        {2000, {1}},           // exactly 2 ms: sleep 1
        {40000, {15, 15, 8}},  // more than a period left: each sleep capped at the period
    };
    for (const Case &k : cases) {
        FakeClock c;
        // Each clock read must move time on, or the spin would never reach the deadline. The reads
        // also explain the 8 in the 40000 case: after two sleeps of 15 slightly under 10 ms are
        // left.
        c.read_step = 10;
        uint64_t d = c.now + k.left;
        FramePacer pacer{d};
        frame_pacer_wait(&pacer, PERIOD_MS);
        EXPECT_EQ(c.sleeps, k.sleeps) << k.left;
        EXPECT_GE(c.now, d) << k.left;
        EXPECT_LT(c.now, d + 100) << "spun past the deadline, left " << k.left;
        EXPECT_EQ(pacer.deadline, d + P) << k.left;
    }
}

TEST(FramePacer, NoCounterFrequencySpinsToTheDeadline) {
    FakeClock c;
    c.freq = 0;
    c.read_step = 1;
    uint64_t d = c.now + 50;
    FramePacer pacer{d};
    frame_pacer_wait(&pacer, PERIOD_MS);
    EXPECT_TRUE(c.sleeps.empty());
    EXPECT_GE(c.now, d);
}

TEST(HostTime, MillisecondClockAndSleep) {
    FakeClock c;
    c.now = 123456789;
    EXPECT_EQ(psx_host_mono_ms(), 123456u);
    psx_host_sleep_ms(0);
    EXPECT_TRUE(c.sleeps.empty());
    // A single sleep is capped at 1000000 ms.
    psx_host_sleep_ms(2000000);
    EXPECT_EQ(c.sleeps, std::vector<uint32_t>{1000000});
}

TEST(HostTime, SystemClockIsMonotonicAndSleeps) {
    host_clock_set(nullptr);
    uint64_t a = psx_host_ticks();
    psx_host_sleep_ms(2);
    uint64_t b = psx_host_ticks();
    // The system clock ticks in nanoseconds, so the 2 ms sleep must span at least 2000000 ticks.
    EXPECT_EQ(psx_host_tick_frequency(), 1000000000u);
    EXPECT_GE(b - a, 2000000u);
}

}  // namespace
