// The self-check's switches and settings, and its pad mash generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/traces/fntrace.h"
#include "overlay/loader/overlay_loader.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/machine/psx_services.h"
#include "state/savestate/savestate.h"
#include "state/selfcheck/psx_selfcheck.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

// The tests set the check's environment switches, call psx_selfcheck_init, and judge the result by
// its stderr text, its global flags and its totals. The first fixture passes no CPU and covers the
// parsed settings and the mash words; the second powers on a machine and steps windows with
// psx_selfcheck_finish_frame and psx_selfcheck_poll. Switches have to be set before init, and
// psx_selfcheck_reset comes before each new init. Environment, idle-skip flag and game-started
// flag are process-wide, so the fixtures put them back for later tests.
constexpr const char *kSwitches[] = {"PSX_RB_SELFCHECK",           "PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_SPAN",
                                     "PSX_RB_SELFCHECK_FAULT",     "PSX_RB_SELFCHECK_PRIME",    "PSX_RB_SELFCHECK_MASH",
                                     "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED"};

class SelfcheckTest : public ::testing::Test {
protected:
    // The idle-skip flag is saved first because an enabled check turns it off. Clearing the
    // switches keeps values from the outer environment out of the expected defaults.
    void SetUp() override {
        saved_idle_skip_ = g_idle_skip_enabled;
        psx_selfcheck_reset();
        for (const char *name : kSwitches) env_.set(name, nullptr);
    }
    void TearDown() override {
        psx_selfcheck_reset();
        g_idle_skip_enabled = saved_idle_skip_;
    }
    void env(const char *name, const char *value) { env_.set(name, value); }
    // Capture starts before init because the settings line is printed during it. A null CPU is
    // enough here: no test on this fixture polls for a snapshot.
    std::string init() {
        testing::internal::CaptureStderr();
        psx_selfcheck_init(nullptr, 0x1234, 0x80010000);
        return testing::internal::GetCapturedStderr();
    }
    // Pad 0's mash word at each of `frames` frame ends (the window held back).
    std::vector<uint16_t> mash_words(int frames) {
        std::vector<uint16_t> words;
        for (int i = 0; i < frames; i++) {
            uint16_t w = 0;
            EXPECT_EQ(psx_selfcheck_mash_override(&w), 1);
            // A second read within the same frame has to give the same word, so several readers of
            // the pad in one frame agree. Only the frame end below lets the word change.
            uint16_t again = 0;
            psx_selfcheck_mash_override(&again);
            EXPECT_EQ(again, w) << "latched to the frame";
            words.push_back(w);
            psx_selfcheck_finish_frame(1);
        }
        return words;
    }
    int saved_idle_skip_ = -1;
    ScopedEnvs env_;
};

TEST(SelfcheckMash, Xorshift32StepsAndNeverStaysAtZero) {
    uint32_t state = 1;
    // Worked through from 1: x ^= x << 13 gives 8193, x ^= x >> 17 leaves it, and x ^= x << 5
    // gives 8193 ^ 262176 = 270369.
    EXPECT_EQ(psx_selfcheck_xorshift32(&state), 270369u);
    EXPECT_EQ(state, 270369u);
    // Zero is a fixed point of shifts and xors, so without a replacement value the generator would
    // return 0 forever.
    state = 0;
    EXPECT_EQ(psx_selfcheck_xorshift32(&state), 0xA5A5A5A5u);
}

TEST_F(SelfcheckTest, SettingsAreClampedAndAnnounced) {
    // The first case shows the defaults. In the second, interval 10 is raised to 120, span 200 cut
    // to 120, prime 9 to 4, rate and seed 0 raised to 1, and the on/off values 7 and 2 become 1.
    // In the third, span 3 is raised to 4, rate 150 cut to 100, and the unparsable interval falls
    // back to 600.
    struct Case {
        std::vector<std::pair<const char *, const char *>> vars;
        const char *line;
    } cases[] = {
        {{}, "interval=600 span=32 fault=0 prime=1 mash=0 rate=75 seed=12648430"},
        {{{"PSX_RB_SELFCHECK_SPAN", "200"},
          {"PSX_RB_SELFCHECK_INTERVAL", "10"},
          {"PSX_RB_SELFCHECK_PRIME", "9"},
          {"PSX_RB_SELFCHECK_MASH_RATE", "0"},
          {"PSX_RB_SELFCHECK_MASH_SEED", "0"},
          {"PSX_RB_SELFCHECK_FAULT", "7"},
          {"PSX_RB_SELFCHECK_MASH", "2"}},
         "interval=120 span=120 fault=1 prime=4 mash=1 rate=1 seed=1"},
        {{{"PSX_RB_SELFCHECK_SPAN", "3"},
          {"PSX_RB_SELFCHECK_INTERVAL", "abc"},
          {"PSX_RB_SELFCHECK_PRIME", ""},
          {"PSX_RB_SELFCHECK_MASH_RATE", "150"}},
         "interval=600 span=4 fault=0 prime=1 mash=0 rate=100 seed=12648430"},
    };
    env("PSX_RB_SELFCHECK", "1");
    for (const Case &c : cases) {
        psx_selfcheck_reset();
        // Starts at index 1 to leave the main switch on, so PSX_RB_SELFCHECK must stay first in
        // kSwitches. The rest are cleared so no case inherits settings from the one before.
        for (size_t i = 1; i < std::size(kSwitches); i++) env(kSwitches[i], nullptr);
        for (const auto &[name, value] : c.vars) env(name, value);
        EXPECT_EQ(init(), std::string("psxtovrel: selfcheck enabled ") + c.line + "\n");
        EXPECT_EQ(psx_selfcheck_enabled(), 1);
        EXPECT_EQ(g_psx_selfcheck_active, 1) << "the core sees the check";
        EXPECT_EQ(g_idle_skip_enabled, 0);
        EXPECT_EQ(psx_selfcheck_resim_active(), 0) << "armed, not yet recording";
    }
}

TEST_F(SelfcheckTest, StaysOffUnlessSwitchedOn) {
    // A hex prefix with no digits counts as off, just like a plain zero.
    for (const char *value : {"", "0", "0x"}) {
        env("PSX_RB_SELFCHECK", value);
        EXPECT_EQ(init(), "") << value;
        EXPECT_EQ(psx_selfcheck_enabled(), 0) << value;
        uint16_t w;
        EXPECT_EQ(psx_selfcheck_mash_override(&w), 0);
    }
}

TEST_F(SelfcheckTest, MashPressesTableButtonsAndHoldsThemAFewFrames) {
    env("PSX_RB_SELFCHECK", "1");
    env("PSX_RB_SELFCHECK_MASH", "1");
    init();
    const std::vector<uint16_t> words = mash_words(400);
    const uint16_t allowed = 0xFFF0 | 0x0008;  // d-pad, shoulders, face buttons, Start
    std::set<uint16_t> distinct;
    int released = 0, with_start = 0, longest_run = 0, run = 0;
    for (size_t i = 0; i < words.size(); i++) {
        // Pad words are active low: 0xFFFF is nothing pressed, and 0xFFF7 inverts to 0x0008, Start
        // alone.
        const uint16_t pressed = uint16_t(~words[i]);
        EXPECT_EQ(pressed & ~allowed, 0) << "Select is never mashed";
        distinct.insert(words[i]);
        released += words[i] == 0xFFFF;
        with_start += (pressed & 0x0008) != 0;
        run = (i && words[i] == words[i - 1]) ? run + 1 : 1;
        longest_run = std::max(longest_run, run);
    }
    EXPECT_GT(distinct.size(), 30u);
    EXPECT_GT(released, 10) << "a quarter of the frames press nothing";
    EXPECT_LT(released, 200);
    EXPECT_GT(with_start, 0);
    EXPECT_GE(longest_run, 2) << "a pressed set is held for 1 to 3 more frames";

    // The same seed mashes the same way; another seed does not.
    psx_selfcheck_reset();
    // The environment is untouched since the first run, so reset and init restart the generator
    // from the same seed.
    init();
    EXPECT_EQ(mash_words(400), words);
    psx_selfcheck_reset();
    env("PSX_RB_SELFCHECK_MASH_SEED", "7");
    init();
    EXPECT_NE(mash_words(400), words);
}

TEST_F(SelfcheckTest, MashRateZeroStillPressesOnePercent) {
    env("PSX_RB_SELFCHECK", "1");
    env("PSX_RB_SELFCHECK_MASH", "1");
    env("PSX_RB_SELFCHECK_MASH_RATE", "0");
    init();
    int pressed_frames = 0;
    // Rate 0 is raised to 1, so about 30 of 3000 frames start a press. Held for up to 3 more
    // frames each, that is some 120 pressed frames at most on average, well under the limit of
    // 300.
    for (uint16_t w : mash_words(3000)) pressed_frames += w != 0xFFFF;
    EXPECT_GT(pressed_frames, 0);
    EXPECT_LT(pressed_frames, 300);
}

// Windows on a powered-on machine: the snapshot and the frame-end steps up to
// an abort (loads need a running guest; the demo tests cover them).
class SelfcheckWindowTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        saved_idle_skip_ = g_idle_skip_enabled;
        psx_selfcheck_reset();
        savestate_reset();
        for (const char *name : kSwitches) env_.set(name, nullptr);
        env_.set("PSX_RB_SELFCHECK", "1");
        env_.set("PSX_RB_SELFCHECK_INTERVAL", "120");
        psx_machine_power_on(&cpu_);
        s_game_started = 1;
        // The capture stays open after SetUp, so the init line and all window messages end up in
        // one string.
        testing::internal::CaptureStderr();
        psx_selfcheck_init(&cpu_, 0x1234, 0x80010000);
    }
    void TearDown() override {
        // GoogleTest allows one stderr capture at a time, so one left open would break the next
        // test's capture. A test that called output() has already closed it.
        if (!captured_) testing::internal::GetCapturedStderr();
        psx_selfcheck_reset();
        savestate_reset();
        s_game_started = 0;
        g_idle_skip_enabled = saved_idle_skip_;
        TempDirTest::TearDown();
    }
    std::string output() {
        captured_ = true;
        return testing::internal::GetCapturedStderr();
    }
    // Frame ends until the window number changes; the boundary it started at.
    uint32_t run_to_next_window(uint32_t from) {
        const uint32_t before = psx_selfcheck_totals().window_no;
        // The counter mirrors the check's own frame count, so `from` must be the number of frame
        // ends already run since init. A result of 0 means 1999 frame ends passed without a new
        // window.
        for (uint32_t b = from + 1; b < from + 2000; b++) {
            psx_selfcheck_finish_frame(0);
            if (psx_selfcheck_totals().window_no != before) return b;
        }
        return 0;
    }
    CPUState cpu_{};
    bool captured_ = false;
    int saved_idle_skip_ = -1;
    ScopedEnvs env_;
};

TEST_F(SelfcheckWindowTest, AUserSavestateDuringRecordingAbortsAndTheNextWindowComesOneIntervalLater) {
    ASSERT_EQ(run_to_next_window(0), 900u) << "the first window starts at frame 900";
    EXPECT_EQ(overlay_loader_load_frozen(), 1) << "no overlay loads during a window";
    EXPECT_EQ(psx_selfcheck_resim_active(), 0) << "waiting for the snapshot";
    // The snapshot is taken in the poll, not at the frame end that opened the window; recording
    // starts with it.
    psx_selfcheck_poll(&cpu_, 0x80010000);
    EXPECT_EQ(psx_selfcheck_resim_active(), 1) << "recording";
    EXPECT_EQ(psx_selfcheck_input_locked(), 1);
    EXPECT_EQ(psx_selfcheck_replay_input(), 0) << "live pads are recorded, not replayed";
    // Frames 901 to 905, well inside the 32-frame span, so the abort below comes from the
    // savestate and not from the end of recording.
    for (int i = 0; i < 5; i++) psx_selfcheck_finish_frame(0);

    savestate_configure(dir().c_str(), 0x1234, 0x80010000, "openbios", 0);
    ASSERT_EQ(savestate_request_save(2), 1);
    psx_selfcheck_finish_frame(0);  // frame 906
    EXPECT_EQ(psx_selfcheck_resim_active(), 0);
    EXPECT_EQ(overlay_loader_load_frozen(), 0);
    // Drops the pending save request so that it cannot disturb the next window.
    savestate_reset();
    // The interval counts from the frame of the abort, not from the window's start: 906 + 120 =
    // 1026, not 1020.
    EXPECT_EQ(run_to_next_window(906), 906u + 120u);

    const std::string out = output();
    EXPECT_NE(out.find("psxtovrel: selfcheck win#1 snap boundary=900 pc=0x80010000 bytes="), std::string::npos) << out;
    EXPECT_NE(out.find(" span=32 csv="), std::string::npos) << out;
    EXPECT_NE(out.find("psxtovrel: selfcheck win#1 aborted (user savestate during record)\n"), std::string::npos)
        << out;
}

TEST_F(SelfcheckWindowTest, WithoutAResumablePcTheSnapshotWaitsThenTheWindowIsAborted) {
    ASSERT_EQ(run_to_next_window(0), 900u);
    // Neither register may offer a usable resume address, or the poll could find one besides the
    // pc it is given.
    cpu_.r[31] = 0x80000080;  // an exception vector
    cpu_.pc = 0x80010002;     // not aligned
    // Three of these lie in the kernel's low RAM and one in the BIOS ROM; each must leave the
    // window waiting.
    for (uint32_t pc : {0x80000000u, 0xBFC00180u, 0x80000048u, 0x80000800u}) {
        psx_selfcheck_poll(&cpu_, pc);
        EXPECT_EQ(psx_selfcheck_resim_active(), 0) << std::hex << pc;
    }
    // Frames 901 to 910 still wait in phase 2; the eleventh frame end gives up and returns to
    // phase 1.
    for (int i = 0; i < 10; i++) psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_totals().phase, 2) << "ten frames to find a safe point";
    psx_selfcheck_finish_frame(0);  // frame 911
    EXPECT_EQ(psx_selfcheck_totals().phase, 1);
    EXPECT_EQ(run_to_next_window(911), 911u + 120u);
    const std::string out = output();
    EXPECT_NE(out.find("psxtovrel: selfcheck win#1 aborted (no BB-edge save opportunity)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(" snap "), std::string::npos) << out;
}

}  // namespace
}  // namespace psx_test
