// Rewind without a running machine: the settings and their snapping, the
// capture cadence (also during a movie), and the panel's navigation with a
// fake clock on a table of snapshots set up by hand.
#include <gtest/gtest.h>

#include <cstdlib>

#include "disc/cdrom/cdrom.h"
#include "gpu/processor/gpu.h"
#include "runtime/cpu_state.h"
#include "runtime/machine/psx_machine.h"
#include "state/rewind/psx_rewind.h"
#include "state/rewind/rewind_internal.h"

namespace {

// Checks rewind's settings, capture cadence and panel on a machine that is powered on but not
// running. The fixture gives each test the same start: 15-bit display, the four PSX_REWIND
// switches unset, rewind reset. Tests then set switches or preferences, call psx_rewind_configure
// to resolve them, and read the outcome through psx_rewind_status or straight from the shared
// s_rw. Time enters as an argument to the navigation and present calls, so no test waits.
class Rewind : public ::testing::Test {
protected:
    void SetUp() override {
        // No machine runs here, but an earlier test in this process may have
        // left one in a movie: the devices the capture cadence asks (the
        // drive's XA stream, the MDEC's last decode, the display depth) start
        // as a power-on leaves them.
        static CPUState cpu;
        psx_machine_power_on(&cpu);
        gpu_write_gp1(0x08000000);
        clear_switches();
    }
    void TearDown() override {
        clear_switches();
        psx_rewind_reset();
        gpu_write_gp1(0x08000000);  // 15-bit display again
    }
    // The environment belongs to the whole process, so a switch left set would reach the next
    // psx_rewind_configure, in this test or a later one. The reset then drops settings already
    // resolved.
    static void clear_switches() {
        for (const char *name : {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_DEPTH", "PSX_REWIND_FMV_INTERVAL"})
            unsetenv(name);
        psx_rewind_reset();
    }
    // Rewind on and configured, with n snapshots at frames 10, 20, ...
    static void with_snapshots(uint32_t n) {
        psx_rewind_set_enabled(1);
        psx_rewind_configure(0x1234, 0x80010000);
        ASSERT_EQ(1, psx_rewind_status().configured);
        // Only frame numbers are filled in, equal in ticks and thumbs, with no machine state
        // behind them: a test may request a load here but has nothing to restore. n = 5 gives
        // frames 10 to 50.
        for (uint32_t i = 0; i < n; i++) s_rw.ticks[i] = s_rw.thumbs[i].frame = 10 * (i + 1);
        s_rw.count = n;
        // The panel starts on the newest snapshot; with n = 0, n - 1 would wrap to 4294967295.
        s_rw.sel = n ? n - 1 : 0;
    }
};

// Each row sets one switch, so the other two columns must show the defaults 15, 50 and 4. A tie
// goes to the lower step (10 lies between 8 and 12 and gives 8; 75 gives 50). Negative values
// differ: interval -3 falls back to 15, while depth -1 gives the largest, 200.
TEST_F(Rewind, SwitchesAreCutAndSnapped) {
    struct Case {
        const char *name, *value;
        uint32_t interval, depth, fmv;
    } cases[] = {
        {"PSX_REWIND_INTERVAL", "10", 8, 50, 4},     {"PSX_REWIND_INTERVAL", "11", 12, 50, 4},
        {"PSX_REWIND_INTERVAL", "100", 15, 50, 4},   {"PSX_REWIND_INTERVAL", "0", 1, 50, 4},
        {"PSX_REWIND_INTERVAL", "-3", 15, 50, 4},    {"PSX_REWIND_DEPTH", "75", 15, 50, 4},
        {"PSX_REWIND_DEPTH", "76", 15, 100, 4},      {"PSX_REWIND_DEPTH", "2", 15, 50, 4},
        {"PSX_REWIND_DEPTH", "-1", 15, 200, 4},      {"PSX_REWIND_DEPTH", "999", 15, 200, 4},
        {"PSX_REWIND_FMV_INTERVAL", "0", 15, 50, 1}, {"PSX_REWIND_FMV_INTERVAL", "40", 15, 50, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        // Without this, the switch of the row before would still be set and change a column
        // expected to be the default.
        clear_switches();
        setenv(c.name, c.value, 1);
        setenv("PSX_REWIND", "1", 1);
        psx_rewind_configure(0, 0);
        const RewindStatus st = psx_rewind_status();
        EXPECT_EQ(1, st.enabled);
        EXPECT_EQ(c.interval, st.interval);
        EXPECT_EQ(c.depth, st.depth);
        EXPECT_EQ(c.fmv, st.fmv_interval);
    }
}

TEST_F(Rewind, PreferencesSnapAndTheSwitchWins) {
    EXPECT_EQ(8u, psx_rewind_snap_interval(10));
    EXPECT_EQ(12u, psx_rewind_snap_interval(11));
    EXPECT_EQ(50u, psx_rewind_snap_depth(75));
    EXPECT_EQ(100u, psx_rewind_snap_depth(76));

    psx_rewind_set_interval(30);
    psx_rewind_set_depth(160);
    // The preferences set above are snapped like the switches: 30 comes down to 15, and 160 is
    // nearer 150 than 200.
    psx_rewind_configure(0, 0);
    EXPECT_EQ(0, psx_rewind_status().enabled) << "off when never switched on";
    EXPECT_EQ(15u, psx_rewind_status().interval);
    EXPECT_EQ(150u, psx_rewind_status().depth);
    psx_rewind_set_enabled(1);
    EXPECT_EQ(1, psx_rewind_status().enabled) << "the live switch follows the preference once resolved";

    clear_switches();
    setenv("PSX_REWIND", "0", 1);
    psx_rewind_set_enabled(1);
    psx_rewind_configure(0, 0);
    // The preference is tried both before and after the switches are resolved, and neither call
    // may turn rewind on.
    psx_rewind_set_enabled(1);
    EXPECT_EQ(0, psx_rewind_status().enabled) << "PSX_REWIND wins";
    EXPECT_EQ(0, psx_rewind_toggle()) << "the panel stays shut while rewind is off";
}

TEST_F(Rewind, CapturesFallDueEveryIntervalAndFasterDuringMovies) {
    with_snapshots(0);
    auto due_frames = [](int frames) {
        std::vector<uint32_t> due;
        for (int i = 0; i < frames; i++) {
            psx_rewind_note_frame();
            if (s_rw.capture_due) {
                due.push_back(s_rw.frame);
                s_rw.capture_due = 0;  // as a capture at the safe point would
                s_rw.last_capture_frame = s_rw.frame;
            }
        }
        return due;
    };
    // The first frame is due at once, then 1 + 15 = 16 and 16 + 15 = 31; 46 lies past the 40
    // frames. s_rw keeps its frame count, so the next call starts at frame 41.
    EXPECT_EQ((std::vector<uint32_t>{1, 16, 31}), due_frames(40));
    gpu_write_gp1(0x08000010);  // 24-bit display: a movie plays
    EXPECT_EQ((std::vector<uint32_t>{41, 45, 49, 53}), due_frames(16)) << "ten frames after 31: due at once";
}

TEST_F(Rewind, OpeningWithAcceptHeldLoadsNothingUntilItIsPressedAgain) {
    with_snapshots(5);
    ASSERT_EQ(1, psx_rewind_toggle());
    EXPECT_EQ(4u, psx_rewind_status().selected) << "the newest";
    psx_rewind_nav_held(0, 0, 1, 0, 100);
    EXPECT_EQ(0, psx_rewind_status().load_pending) << "still held from the key press";
    psx_rewind_nav_held(0, 0, 0, 0, 108);
    psx_rewind_nav_held(1, 0, 0, 0, 116);
    psx_rewind_nav_held(1, 0, 0, 0, 124);
    // The call at 124 still holds left, too early for a repeat, so only 116 and 140 step: index 4
    // to 3 to 2, which is frame 30. This release is what makes 140 a new press.
    psx_rewind_nav_held(0, 0, 0, 0, 132);
    psx_rewind_nav_held(1, 0, 0, 0, 140);
    psx_rewind_nav_held(0, 0, 1, 0, 148);
    EXPECT_EQ(1, psx_rewind_status().load_pending);
    EXPECT_EQ(30u, s_rw.load_tick) << "two steps left of the newest";
    // Accepting closes the panel and leaves the load pending for a later safe point.
    EXPECT_EQ(0, psx_rewind_is_open());
}

TEST_F(Rewind, HeldLeftStepsAtOnceThenAfter280ThenEvery70Ms) {
    with_snapshots(50);
    ASSERT_EQ(1, psx_rewind_toggle());
    // One call with nothing held comes first, so that left at 1000 counts as a new press.
    psx_rewind_nav_held(0, 0, 0, 0, 0);
    std::vector<uint32_t> steps;
    uint32_t last = psx_rewind_status().selected;
    for (uint32_t t = 1000; t <= 1500; t += 8) {
        psx_rewind_nav_held(1, 0, 0, 0, t);
        if (psx_rewind_status().selected != last) steps.push_back(t);
        last = psx_rewind_status().selected;
    }
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(1000u, steps[0]);
    EXPECT_EQ(1280u, steps[1]);
    EXPECT_EQ(1352u, steps[2]) << "the first tick at or after 1350";
    EXPECT_EQ(1424u, steps[3]);
    psx_rewind_nav_held(0, 0, 0, 1, 1600);
    EXPECT_EQ(0, psx_rewind_is_open()) << "cancel closes";
    EXPECT_EQ(0, psx_rewind_status().load_pending);
}

TEST_F(Rewind, PanelSlidesOpenAndShut) {
    with_snapshots(3);
    ASSERT_EQ(1, psx_rewind_toggle());
    EXPECT_EQ(1, psx_rewind_needs_present());
    // The first tick after a toggle starts the slide's clock, hence 0 here whatever the time is.
    // The slide lasts 180 ms, so 5090 is halfway and 5180 is the end.
    psx_rewind_present_tick(5000);
    EXPECT_EQ(0.0f, psx_rewind_slide());
    psx_rewind_present_tick(5090);
    EXPECT_NEAR(0.75f, psx_rewind_slide(), 1e-4);  // 1 - (1 - 0.5)^2
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(1, psx_rewind_overlay_image(&px, &w, &h));
    EXPECT_EQ(640, w);
    EXPECT_EQ(176, h);
    EXPECT_EQ(0xE0101218u, px[0]) << "the panel colour";
    EXPECT_EQ(0xFFFFD24Du, px[20 * 640 + 260 - 1]) << "the selected thumbnail's gold frame";
    psx_rewind_present_tick(5180);
    EXPECT_EQ(1.0f, psx_rewind_slide());
    ASSERT_EQ(1, psx_rewind_toggle());
    // Closing works the same way: 6000 starts the clock and 6180 ends it. Only then does the
    // overlay stop giving a picture and asking to be presented.
    psx_rewind_present_tick(6000);
    psx_rewind_present_tick(6180);
    EXPECT_EQ(0.0f, psx_rewind_slide());
    EXPECT_EQ(0, psx_rewind_overlay_image(&px, &w, &h));
    EXPECT_EQ(0, psx_rewind_needs_present());
}

}  // namespace
