// Runtime perf diagnostics: the switches, the benchmark window's one line and
// the periodic cadence line.
#include <gtest/gtest.h>

#include <string>

#include "frontend/frame/frame_count.h"
#include "frontend/frame/runtime_perf.h"
#include "tests/frontend/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the perf diagnostics on a fake clock counted in microseconds and compares the printed lines
// with totals worked out by hand. In the timed tests a loop pass sets the global frame number,
// begins the frame, advances the clock for host work, stamps the start of guest work and advances
// again; the next frame's begin closes that guest span. Settings are kept after the first query,
// so the environment has to be set before it and a reset is needed to read it again. The fixture
// restores the frame number, which other code shares.
class RuntimePerf : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_perf_reset();
        saved_frame_ = s_frame_count;
    }
    void TearDown() override {
        runtime_perf_reset();
        s_frame_count = saved_frame_;
    }
    uint64_t saved_frame_ = 0;
};

TEST_F(RuntimePerf, ParsesTheIntervalAndTheBenchWindow) {
    // A valid number is clamped to 250 through 600000 ms, so 100 gives 250 and 999999 gives
    // 600000. Trailing letters, a minus sign, a leading space, empty text and a number too large
    // to hold are refused rather than clamped.
    struct IntervalCase {
        const char *text;
        bool ok;
        uint32_t ms;
    } intervals[] = {{"100", true, 250},   {"5000", true, 5000}, {"999999", true, 600000},
                     {"1000ms", false, 0}, {"", false, 0},       {"-5", false, 0},
                     {" 300", false, 0},   {"250", true, 250},   {"99999999999999999999999", false, 0}};
    for (const IntervalCase &c : intervals) {
        uint32_t ms = 0;
        EXPECT_EQ(runtime_perf_parse_interval(c.text, &ms), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
    struct WindowCase {
        const char *text;
        bool ok;
    } windows[] = {{"100:400", true},  {"0:400", false}, {"100:100", false}, {"100", false},
                   {"400:100", false}, {"1:2", true},    {"1:2x", false},    {":5", false}};
    for (const WindowCase &c : windows) {
        uint64_t a = 0, b = 0;
        EXPECT_EQ(runtime_perf_parse_bench_window(c.text, &a, &b), c.ok) << c.text;
    }
}

TEST_F(RuntimePerf, SwitchesAreReadOnceWithTheirMessages) {
    {
        psx_test::ScopedEnv off("PSX_RUNTIME_PERF_DIAG", "0");
        EXPECT_FALSE(runtime_perf_enabled());
    }
    // Drops the remembered off state; without this the new environment would not be looked at.
    runtime_perf_reset();
    psx_test::ScopedEnv on("PSX_RUNTIME_PERF_DIAG", "1");
    psx_test::ScopedEnv ms("PSX_RUNTIME_PERF_DIAG_MS", "300x");
    psx_test::ScopedEnv bench("PSX_BENCH_WINDOW", "5");
    // Both captures have to start before the first query, since that call reads the switches and
    // prints the messages.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(runtime_perf_enabled());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // A refused interval falls back to 5000 ms and a refused window is left out of the banner, but
    // the diagnostics stay on.
    EXPECT_EQ(runtime_perf_interval_ms(), 5000u);
    EXPECT_EQ(err,
              "psxtovrel: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='300x'\n"
              "psxtovrel: ignoring invalid PSX_BENCH_WINDOW='5' (expected start:end, start >= 1, end > start)\n");
    EXPECT_EQ(out, "psxtovrel: runtime perf diagnostics enabled: interval=5000 ms\n");
}

TEST_F(RuntimePerf, BenchWindowPrintsOnceAtItsEnd) {
    FakeClock clock;
    psx_test::ScopedEnv on("PSX_RUNTIME_PERF_DIAG", "1");
    // The run lasts 600 * 16 ms = 9.6 s, well below this interval, so no periodic line falls due.
    psx_test::ScopedEnv ms("PSX_RUNTIME_PERF_DIAG_MS", "600000");
    psx_test::ScopedEnv bench("PSX_BENCH_WINDOW", "100:400");
    testing::internal::CaptureStdout();
    for (uint64_t f = 1; f <= 600; f++) {
        s_frame_count = f;
        runtime_perf_frame_begin();
        clock.now += 10000;  // 10 ms of host work in the body
        runtime_perf_stamp_guest_work();
        runtime_perf_add(PERF_PACER, 6000);
        clock.now += 6000;  // 6 ms of guest work
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("psxtovrel: runtime perf diagnostics enabled: interval=600000 ms, bench=100:400\n"),
              std::string::npos);
    // From the start of frame 100 to the start of frame 400 there are 300 frames: 300 * 16 ms =
    // 4800 ms of wall time, and 300 * 6 ms = 1800 ms for guest work and the same for the pacer.
    const size_t at = out.find(
        "[BENCH] window=100:400 frames=300 wall_ms=4800.000 guest_work_ms=1800.000 "
        "pacer_ms=1800.000 autocapture_main_ms=0.000 provider_poll_ms=0.000 dirty_insns=+0");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("[BENCH]", at + 1), std::string::npos);
}

TEST_F(RuntimePerf, GuestWorkIsTheTimeFromTheStampToTheNextFrame) {
    FakeClock clock;
    psx_test::ScopedEnv on("PSX_RUNTIME_PERF_DIAG", "1");
    psx_test::ScopedEnv ms("PSX_RUNTIME_PERF_DIAG_MS", "1000");
    testing::internal::CaptureStdout();
    for (uint64_t f = 1; f <= 130; f++) {
        s_frame_count = f;
        runtime_perf_frame_begin();  // the frame body starts
        clock.now += 4000;           // host work of the body
        runtime_perf_stamp_guest_work();
        clock.now += 12000;  // the guest runs to its next VBlank
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // 16 ms a frame: 62.5 frames a second, 12 ms of each the guest's.
    const size_t at = out.find("psxtovrel: runtime cadence: guest=62.50 Hz");
    ASSERT_NE(at, std::string::npos) << out;
    // Sums are scaled to a second of wall time: 62.5 frames * 12 ms = 750 ms.
    EXPECT_NE(out.find("work guest=750.0 pacer=0.0 autocapture=0.0 provider_poll=0.0 ms/s", at), std::string::npos)
        << out;
}

}  // namespace
