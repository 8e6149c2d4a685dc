// Who paces presentation: the cadence rule, the host display probe and its
// lines, and the SDL present's slow-present vsync cut.
#include <gtest/gtest.h>

#include <string>

#include "tests/frontend/fake_clock.h"
#include "tests/frontend/present_fixture.h"
#include "tests/netplay/front_alone.h"

namespace {

struct Probe {
    int display = 0;
    double hz = 0;
    int calls = 0;
};
Probe g_probe;

bool fake_probe(int *display, double *hz) {
    g_probe.calls++;
    *display = g_probe.display;
    *hz = g_probe.hz;
    return true;
}

class PresentCadence : public PresentTest {
protected:
    void SetUp() override {
        PresentTest::SetUp();
        g_probe = Probe{};
        present_set_display_probe(fake_probe);
    }
    // Probes and returns the stdout line it printed (empty when none).
    std::string probe(int force, int skip_limit) {
        testing::internal::CaptureStdout();
        refresh_host_display_cadence(force, skip_limit);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(PresentCadence, AMatchingPanelLetsVsyncPace) {
    g_probe.hz = 60;
    EXPECT_EQ(probe(1, 1), "psxtovrel: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n");
    EXPECT_NEAR(g_frame_period_ms, 16.6667, 1e-4);
    EXPECT_EQ(present_vsync_owns_cadence(), 1);
    EXPECT_EQ(psx_present_vsync_owns_cadence(), 1);
    EXPECT_EQ(present_effective_swap_interval(), 1);

    // Anything that forbids driver vsync hands pacing to the wall clock.
    g_frame_interpolation = 1;
    EXPECT_EQ(present_vsync_owns_cadence(), 0);
    g_frame_interpolation = 0;
    g_netplay_vsync_forced_off = 1;
    EXPECT_EQ(present_effective_swap_interval(), 0);
    g_netplay_vsync_forced_off = 0;
    ASSERT_TRUE(front_start_alone(0));  // a netplay match
    EXPECT_EQ(present_vsync_owns_cadence(), 0);
    psx_netplay_shutdown();
    g_present_vsync_disabled = 1;
    EXPECT_EQ(present_vsync_owns_cadence(), 0);
    g_present_vsync_disabled = 0;
    g_video_vsync = 0;
    EXPECT_EQ(present_vsync_owns_cadence(), 0);
}

TEST_F(PresentCadence, FastPanelsKeepTheGuestPeriod) {
    for (double hz : {75.0, 144.0}) {
        g_probe.hz = hz;
        const std::string line = probe(1, 1);
        EXPECT_NE(line.find("does not match guest cadence; keeping 59.94 Hz pacing"), std::string::npos) << line;
        EXPECT_DOUBLE_EQ(g_frame_period_ms, g_guest_frame_period_ms);
        EXPECT_EQ(present_effective_swap_interval(), 0);
    }
}

TEST_F(PresentCadence, ProbesAreRateLimitedAndQuietWhileNothingChanges) {
    FakeClock clock;
    g_probe.hz = 0;
    EXPECT_EQ(probe(1, 1), "psxtovrel: host refresh unknown; keeping 59.94 Hz pacing\n");
    clock.now += 2000000;
    EXPECT_EQ(probe(0, 0), "");  // still unknown: no line every second
    g_probe.calls = 0;
    clock.now += 100000;
    EXPECT_EQ(probe(0, 0), "");  // within a second of the last probe
    g_probe.display = 1;         // the window moved: probed at once
    g_probe.hz = 60;
    EXPECT_NE(probe(0, 0).find("pacing to 60.0 Hz"), std::string::npos);
    clock.now += 1500000;
    g_probe.hz = 60.03;  // within 0.05 Hz: unchanged
    EXPECT_EQ(probe(0, 0), "");
    EXPECT_NEAR(g_host_refresh_hz, 60, 1e-9);
}

TEST_F(PresentCadence, ThreeSlowPresentsTurnSdlVsyncOff) {
    ASSERT_TRUE(open_window()) << SDL_GetError();
    show_display(0, 0);
    FakeClock clock;
    clock.read_step = 300000;  // every clock read is 300 ms later
    for (int i = 1; i <= 4; i++) {
        present_frame();
        EXPECT_EQ(g_present_slow_count, std::min(i, 3)) << i;
        EXPECT_EQ(g_present_vsync_disabled, i >= 3 ? 1 : 0) << i;
    }
}

}  // namespace

namespace {

int g_notes;

TEST_F(PresentCadence, NetplayHoldsRePresentTheHeldFrameOncePerPeriod) {
    ASSERT_TRUE(open_window()) << SDL_GetError();
    FakeClock clock;
    PresentHooks hooks{};
    hooks.note_present = [] { g_notes++; };
    present_set_hooks(&hooks);
    g_notes = 0;
    netplay_hold_last_present_tick();
    EXPECT_EQ(g_notes, 0);  // nothing held yet
    show_display(0, 0);
    present_frame();
    EXPECT_EQ(g_notes, 1);
    netplay_hold_last_present_tick();
    EXPECT_EQ(g_notes, 2);
    clock.now += 10000;  // 10 ms: within the 17 ms period at 59.94 Hz
    netplay_hold_last_present_tick();
    EXPECT_EQ(g_notes, 2);
    clock.now += 8000;
    netplay_hold_last_present_tick();
    EXPECT_EQ(g_notes, 3);
}

}  // namespace
