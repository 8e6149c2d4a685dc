// The peers' word at a rollback match's stop: a done mark a peer sent before
// an episode here (which changed its machine too) never counts toward the
// verdict; one it sent after the episode's end, and a stopped peer's, do.
#include "tests/support/netplay_probe/stop_marks.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kRtt = 100;
constexpr uint64_t kT0 = 10000;

TEST(StopMarks, ADoneMarkFromBeforeAnEpisodeHereDoesNotCount) {
    StopMarks marks;
    marks.take(1, false, 0xAAAA, kT0, kRtt);
    ASSERT_TRUE(marks[1].done);
    // The peer followed an episode begun here: its machine is no longer the
    // one its mark spoke for.
    marks.episode_open(kT0 + 10);
    EXPECT_FALSE(marks[1].done);
    // Marks still on their way from before the episode's end are dropped for
    // four round trips (at least 500 ms) after it was last open.
    marks.episode_open(kT0 + 300);
    marks.take(1, false, 0xAAAA, kT0 + 300 + 399, kRtt);
    EXPECT_FALSE(marks[1].done) << "a mark sent before the peer heard of the episode's end";
    marks.take(1, false, 0xBBBB, kT0 + 300 + 500, kRtt);
    EXPECT_TRUE(marks[1].done);
    EXPECT_EQ(0xBBBBu, marks[1].digest);
}

TEST(StopMarks, AStoppedPeersMarkAlwaysCounts) {
    StopMarks marks;
    marks.episode_open(kT0);
    marks.take(2, true, 0xCCCC, kT0 + 1, kRtt);
    marks.episode_open(kT0 + 2);
    EXPECT_TRUE(marks[2].done && marks[2].stopped) << "a stopped peer runs no more frames";
    EXPECT_EQ(0xCCCCu, marks[2].digest);
    marks.take(9, true, 1, kT0, kRtt);  // no such seat: ignored
}

TEST(StopMarks, TheGuardIsFourRoundTripsAndAtLeastHalfASecond) {
    const struct {
        uint32_t rtt;
        uint64_t guard;
    } cases[] = {{0, 500}, {40, 500}, {125, 500}, {200, 800}, {2000, 8000}};
    for (const auto &c : cases) EXPECT_EQ(c.guard, StopMarks::guard_ms(c.rtt)) << c.rtt;
}

}  // namespace
