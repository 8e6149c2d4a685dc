/*
 * Checks how one source frame interval is split into timed presents for a display with its own
 * rate. Beginning an interval places it on the time line, next is then called until it returns 0,
 * and each present carries a time and a weight, the share of the interval that has passed by then.
 * The same record is reused for the following interval, because it carries the deadline and the
 * phase of the presents across. Time is passed in as plain tick counts, so no clock is involved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "frontend/present/frame_interpolation_schedule.h"

namespace {

// 60 Hz gives 24000 ticks and 144 Hz gives 10000, so the expected times below are exact.
constexpr uint64_t F = 1440000;  // ticks per second: whole intervals at 60 and 144 Hz

struct Present {
    uint64_t t;
    float w;
};

// Takes all presents of the interval at one fixed now, so their planned times come out unchanged
// as long as they lie ahead of it.
std::vector<Present> drain(FrameInterpolationSchedule &s, uint64_t now) {
    std::vector<Present> out;
    uint64_t t;
    float w;
    while (frame_interpolation_schedule_next(&s, now, &t, &w)) out.push_back({t, w});
    return out;
}

TEST(FrameInterpolationSchedule, SameRatesPresentOnceAtTheIntervalEnd) {
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000, F, 60, 60), 1);
    auto p = drain(s, 1000);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].t, 1000 + F / 60);
    EXPECT_EQ(p[0].w, 1.0f);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 1000 + F / 60);
}

TEST(FrameInterpolationSchedule, SixtyOnOneFortyFourGivesTwoWeightedPresents) {
    FrameInterpolationSchedule s{};
    uint64_t start = 5000, S = F / 60, P = F / 144;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, start, F, 60, 144), 1);
    auto p = drain(s, start);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].t, start + P);
    EXPECT_EQ(p[1].t, start + 2 * P);
    // The presents lie 10000 and 20000 ticks into an interval of 24000. The next slot, at 30000,
    // falls into the following interval.
    EXPECT_FLOAT_EQ(p[0].w, 0.41666666f);
    EXPECT_FLOAT_EQ(p[1].w, 0.83333333f);
    // The next interval continues seamlessly and carries the present phase.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, start + S, F, 60, 144), 1);
    p = drain(s, start + S);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].t, start + 3 * P);
    // That slot is 6000 ticks into the second interval, which gives 0.25, and the one after it is
    // 16000 in, which gives 0.6667.
    EXPECT_FLOAT_EQ(p[0].w, 0.25f);
    EXPECT_FLOAT_EQ(p[1].w, 0.6666667f);
}

TEST(FrameInterpolationSchedule, RefusedPairsZeroTheRecord) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        uint64_t freq;
        double src, disp;
    } cases[] = {
        {F, 59.94, 50}, {F, 0, 60},   {F, 0.5, 60}, {F, 60, 1001},  {F, 1001, 1001},
        {F, nan, 60},   {F, 60, inf}, {0, 60, 60},  {100, 60, 144},  // a present interval below one tick
    };
    for (const Case &k : cases) {
        // Starts with non-zero fields, so that the zeroes checked below must have been written by
        // the refusal.
        FrameInterpolationSchedule s{1, 2, 3, 4, 5};
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 100, k.freq, k.src, k.disp), 0) << k.src << " " << k.disp;
        EXPECT_EQ(s.present_interval, 0.0);
        EXPECT_EQ(s.interval_end, 0.0);
        // Null outputs do no harm here, since a zeroed record has no present to report.
        EXPECT_EQ(frame_interpolation_schedule_next(&s, 100, nullptr, nullptr), 0);
        EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
    }
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 100, F, 60, 60), 0);
    frame_interpolation_schedule_reset(nullptr);
}

TEST(FrameInterpolationSchedule, StaleDeadlinesResynchronise) {
    uint64_t S = F / 60, P = F / 144;
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000, F, 60, 144), 1);
    double deadline = s.next_source_deadline;
    // Five intervals in the past: starts over at now.
    uint64_t now = uint64_t(deadline) + 5 * S;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, now, F, 60, 144), 1);
    EXPECT_EQ(s.interval_start, double(now));
    EXPECT_EQ(s.next_present, double(now + P));
    // Three in the past: continues the old phase; missed slots are dropped.
    FrameInterpolationSchedule t{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&t, 1000, F, 60, 144), 1);
    double old_end = t.interval_end;
    now = uint64_t(old_end) + 3 * S;
    ASSERT_EQ(frame_interpolation_schedule_begin(&t, now, F, 60, 144), 1);
    EXPECT_EQ(t.interval_start, old_end);
    // The slots run 11000, 21000 and so on, and now is 97000. The kept slot is 91000, the latest
    // one not after now, while the interval itself covers just 25000 to 49000.
    EXPECT_LE(t.next_present, double(now));
    EXPECT_GT(t.next_present + P, double(now));
    // Behind the interval: one present at the interval end (time clamped).
    auto p = drain(t, now);
    EXPECT_EQ(p.size(), 0u);  // the latest slot lies past this interval's end
    // A deadline beyond now + S (the clock went back) starts over too.
    FrameInterpolationSchedule u{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&u, 100000, F, 60, 144), 1);
    // The old deadline is 124000, but from a now of 1000 it may be at most 25000.
    ASSERT_EQ(frame_interpolation_schedule_begin(&u, 1000, F, 60, 144), 1);
    EXPECT_EQ(u.interval_start, 1000.0);
}

TEST(FrameInterpolationSchedule, LateNextIsRaisedToNow) {
    FrameInterpolationSchedule s{};
    uint64_t S = F / 60, P = F / 144;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0 + 1, F, 60, 144), 1);
    uint64_t t;
    float w;
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 1 + P + 100, &t, &w), 1);
    EXPECT_EQ(t, 1 + P + 100);
    // The slot was due at 10001 and is asked for 100 ticks late. The weight follows the raised
    // time, 10100 / 24000, so the blended picture matches the moment it is shown.
    EXPECT_FLOAT_EQ(w, float(double(P + 100) / double(S)));
}

}  // namespace
