// Turbo loads, fast forward, the movie skip and the audio gate, run through
// the frame body.
#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics/traces/fntrace.h"
#include "frontend/present/present_ring.h"
#include "frontend/present/present_shot.h"
#include "runtime/bios_hle/bios_hle.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_bios_image.h"
#include "tests/frontend/frame_rig.h"

namespace psx_test {
namespace {

using Strings = std::vector<std::string>;

class FrameSpeedTest : public FrameBodyTest {
protected:
    void TearDown() override {
        unsetenv("PSX_FAST_FORWARD_SPEED");
        present_shot_reset();
        FrameBodyTest::TearDown();
    }
    // One frame's outcome: presented, and how many pacer waits it made.
    struct Outcome {
        bool presented;
        size_t paces;
    };
    Outcome step() {
        size_t before = rig.paces.size();
        bool p = frame();
        return Outcome{p, rig.paces.size() - before};
    }
};

TEST_F(FrameSpeedTest, TurboLoadRunsUnpacedAndShowsOneFrameInThirty) {
    g_turbo_loads_enabled = 1;
    rig.loading = 1;
    // The first three loading frames run as usual.
    for (int i = 0; i < 3; i++) {
        Outcome o = step();
        EXPECT_TRUE(o.presented);
        EXPECT_EQ(o.paces, 1u);
    }
    int presented = 0;
    for (int i = 0; i < 90; i++) {
        Outcome o = step();
        presented += o.presented;
        EXPECT_EQ(o.paces, o.presented ? 1u : 0u) << i;  // only shown frames are paced
        EXPECT_EQ(rig.probes.back().first, 1);
    }
    EXPECT_EQ(presented, 3);
    EXPECT_EQ(g_turbo_loads_frames, 90);
    // Turbo goes on for the release frames after the load ends.
    rig.loading = 0;
    for (int i = 0; i < 6; i++) {
        step();
        EXPECT_EQ(rig.probes.back().first, 1) << i;
    }
    Outcome o = step();
    EXPECT_TRUE(o.presented);
    EXPECT_EQ(rig.probes.back().first, 0);
    EXPECT_EQ(g_turbo_loads_frames, 96);
}

TEST_F(FrameSpeedTest, TurboWallMultiplierPacesAtAShortenedPeriod) {
    g_turbo_loads_enabled = 1;
    g_turbo_load_wall_multiplier = 3;
    rig.loading = 1;
    for (int i = 0; i < 4; i++) step();
    ASSERT_EQ(rig.paces.size(), 4u);
    EXPECT_DOUBLE_EQ(rig.paces[3], g_frame_period_ms / 3);
}

TEST_F(FrameSpeedTest, ALoadResumingWhileTurboReleasesKeepsTurbo) {
    g_turbo_loads_enabled = 1;
    rig.loading = 1;
    for (int i = 0; i < 5; i++) step();
    rig.loading = 0;
    step();
    rig.loading = 1;
    step();  // first loading frame again, but the release is still running
    EXPECT_EQ(rig.probes.back().first, 1);
}

// The BIOS boot skip counts as a turbo load until the game starts, with turbo
// loads switched off too: the boot skip's own state, as the shell entry's
// shortcut arms it.
TEST_F(FrameSpeedTest, TheBiosBootSkipRunsAsTurboUntilTheGameStarts) {
    const PsxBiosImage image = psx_bios_image;
    psx_bios_image.shell_entry = 0x80030000;
    psx_bios_hle_configure(0, 1);
    rig.started = 0;
    g_turbo_loads_enabled = 0;
    int presented = 0;
    for (int i = 0; i < 60; i++) {
        Outcome o = step();
        presented += o.presented;
        EXPECT_EQ(o.paces, o.presented ? 1u : 0u) << i;
        EXPECT_EQ(rig.probes.back().first, 1) << i;
    }
    EXPECT_EQ(presented, 2);
    rig.started = 1;
    Outcome o = step();
    EXPECT_TRUE(o.presented);
    EXPECT_EQ(rig.probes.back().first, 0);
    psx_bios_hle_configure(0, 0);
    psx_bios_image = image;
}

TEST_F(FrameSpeedTest, TurboLoadsStayOffInNetplay) {
    g_turbo_loads_enabled = 1;
    rig.np.active = 1;
    rig.loading = 1;
    for (int i = 0; i < 10; i++) EXPECT_TRUE(frame());
    EXPECT_EQ(g_turbo_loads_frames, 0);
}

struct FastForwardCase {
    const char *env;  // null: unset
    int divisor;
    double period_divider;  // 0: unpaced
};

TEST_F(FrameSpeedTest, FastForwardPresentsItsShareOfFrames) {
    const FastForwardCase cases[] = {
        {nullptr, 2, 4}, {"2", 2, 2},   {"4", 2, 4},   {"1", 2, 4},   {"17", 2, 4},
        {"5", 4, 5},     {"16", 4, 16}, {"max", 4, 0}, {"MAX", 4, 0}, {"0", 4, 0},
    };
    for (const FastForwardCase &c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        restart();
        if (c.env) setenv("PSX_FAST_FORWARD_SPEED", c.env, 1);
        rig.turbo_key = 1;
        int presented = 0;
        for (int i = 0; i < 40; i++) {
            Outcome o = step();
            presented += o.presented;
            EXPECT_EQ(o.paces, c.period_divider > 0 ? 1u : 0u);
        }
        EXPECT_EQ(presented, 40 / c.divisor);
        if (c.period_divider > 0) {
            EXPECT_DOUBLE_EQ(rig.paces[0], g_frame_period_ms / c.period_divider);
        }
        ASSERT_EQ(rig.toasts().size(), 1u);
        std::string speed = c.period_divider > 0 ? std::to_string(int(c.period_divider)) + "x" : "max";
        EXPECT_EQ(rig.toasts()[0], "Fast forward: " + speed);
    }
}

// A present shot is of a presented frame: a frame that would be skipped is
// shown while one waits (the rig's presenter never takes it), and the
// skipping goes on once it was taken.
TEST_F(FrameSpeedTest, AFrameAPresentShotWaitsForIsShownInTurboAndFastForward) {
    struct SkipCase {
        const char *name;
        void (*make)(FrameRig &);
    };
    const SkipCase cases[] = {
        {"turbo load", [](FrameRig &r) { r.loading = 1; }},
        {"fast forward", [](FrameRig &r) { r.turbo_key = 1; }},
    };
    for (const SkipCase &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        g_turbo_loads_enabled = 1;
        c.make(rig);
        for (int i = 0; i < 4; i++) step();  // past the first frames a load shows
        ASSERT_FALSE(step().presented);
        ASSERT_EQ(present_shot_request("/tmp/never_written.png"), 1);
        for (int i = 0; i < 3; i++) EXPECT_TRUE(step().presented) << i;
        present_shot_reset();
        EXPECT_FALSE(step().presented);
    }
}

TEST_F(FrameSpeedTest, LatchedFastForwardOutlivesTheKeyAndShowsNoNewToast) {
    const int f9 = 0x40000042;
    rig.events = {key(f9)};
    frame();
    EXPECT_TRUE(g_manual_turbo_latched);
    EXPECT_EQ(rig.toasts(), Strings{"Fast forward: 4x (locked)"});
    rig.turbo_key = 1;
    for (int i = 0; i < 3; i++) frame();
    rig.turbo_key = 0;
    int presented = 0;
    for (int i = 0; i < 10; i++) presented += frame();
    EXPECT_EQ(presented, 5);
    EXPECT_EQ(rig.toasts().size(), 1u);
    rig.events = {key(f9)};
    frame();
    EXPECT_EQ(rig.toasts().back(), "Fast forward: off");
    EXPECT_TRUE(frame());
    EXPECT_TRUE(frame());
}

// Frames of a movie: a decode on each of the first `decoding` frames.
class MovieSkipTest : public FrameSpeedTest {
protected:
    void SetUp() override {
        FrameSpeedTest::SetUp();
        g_auto_skip_fmv = 1;
    }
    // Runs `n` frames, with a decode on the first `decoding`; returns which
    // frames pressed Start on pad slot 0.
    std::vector<int> run(int n, int decoding) {
        std::vector<int> pressed;
        for (int i = 0; i < n; i++) {
            if (i < decoding) rig.mdec++;
            rig.pad_words.clear();
            frame();
            for (auto &w : rig.pad_words)
                if (w.first == 0 && w.second == 0xFFF7) pressed.push_back(i);
        }
        return pressed;
    }
};

TEST_F(MovieSkipTest, XaMoviePressesStartOnEachDecodeAndThreeFramesAfter) {
    rig.xa = 1;
    EXPECT_EQ(run(12, 5), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(fmv_skip_hold(), 0);
    EXPECT_FALSE(fmv_skip_active());
}

TEST_F(MovieSkipTest, MovieWithoutXaIsSkippedOnlyWhenConfiguredWithItsHold) {
    EXPECT_TRUE(run(10, 4).empty());
    // The hold still counts down after a decode without XA.
    EXPECT_EQ(fmv_skip_hold(), 0);

    g_fmv_skip_no_xa = 1;
    g_fmv_skip_no_xa_hold = 6;
    EXPECT_EQ(run(12, 2), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));

    g_fmv_skip_no_xa_hold = 0;
    EXPECT_TRUE(run(6, 3).empty());
}

TEST_F(MovieSkipTest, HoldCountsDownAfterXaStops) {
    rig.xa = 1;
    run(1, 1);
    EXPECT_EQ(fmv_skip_hold(), 4);
    rig.xa = 0;
    run(1, 0);
    EXPECT_EQ(fmv_skip_hold(), 3);
    EXPECT_FALSE(fmv_skip_active());  // no XA and no no-XA rule: the skip stops
}

TEST_F(MovieSkipTest, WithATableTheMovieEndCountIsRewrittenInsteadOfStart) {
    g_fmv_skip_total_table = 0x000A0000;
    g_fmv_skip_movie_id = 0x000B0000;
    g_fmv_skip_end_total = 5;
    psx_write_byte(0x000B0000, 3);
    rig.xa = 1;
    // The decode frame and the three hold frames after it rewrite the count.
    for (int i = 0; i < 5; i++) {
        psx_write_half(0x000A0006, 0);
        EXPECT_TRUE(run(1, i == 0).empty()) << i;
        EXPECT_EQ(psx_read_half(0x000A0006), i < 4 ? 5u : 0u) << i;
    }
    for (uint32_t a : {0x000A0006u, 0x000B0000u}) psx_write_byte(a, 0);
}

TEST_F(MovieSkipTest, SkippedMovieShowsOneFrameInThirtyAndStaysOffInNetplay) {
    rig.xa = 1;
    int presented = 0;
    for (int i = 0; i < 60; i++) {
        rig.mdec++;
        presented += frame();
    }
    EXPECT_EQ(presented, 2);

    rig.np.active = 1;
    rig.pad_words.clear();
    for (int i = 0; i < 5; i++) {
        rig.mdec++;
        EXPECT_TRUE(frame());
    }
    EXPECT_TRUE(rig.pad_words.empty());
}

TEST_F(MovieSkipTest, AudioFadesOutOnceRestsEightFramesThenFadesIn) {
    rig.xa = 1;
    sdl_audio_fadein_left = 882;  // a fade-in half done: the fade starts at half gain
    rig.mdec++;
    frame();
    ASSERT_EQ(rig.blocks.size(), 1u);
    const std::vector<int16_t> &b = rig.blocks[0];
    ASSERT_EQ(b.size(), 2u * 1764);
    EXPECT_EQ(b[0], 5000);
    EXPECT_EQ(b[1], 5000);
    EXPECT_LT(b[b.size() - 1], 10);
    EXPECT_EQ(sdl_audio_fadein_left, 0);
    EXPECT_EQ(s_audio_gate, 1);
    EXPECT_TRUE(rig.pumps.empty());
    // Three hold frames of the skip: no block, no pump.
    for (int i = 0; i < 3; i++) frame();
    EXPECT_EQ(rig.blocks.size(), 1u);
    EXPECT_TRUE(rig.pumps.empty());
    // Eight frames of rest after the skip, then the fade-in.
    for (int i = 0; i < 8; i++) frame();
    EXPECT_TRUE(rig.pumps.empty());
    EXPECT_EQ(g_audio_unmute_resync, 0);
    frame();
    EXPECT_EQ(rig.pumps, std::vector<bool>{false});
    EXPECT_EQ(sdl_audio_fadein_left, 1764);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    EXPECT_EQ(s_audio_gate, 0);
}

TEST_F(FrameSpeedTest, TurboSinkDropsTurboAudioAndFadesBackIn) {
    g_turbo_loads_enabled = 1;
    g_turbo_audio_sink_enabled = 1;
    rig.loading = 1;
    for (int i = 0; i < 5; i++) frame();
    EXPECT_EQ(rig.pumps, (std::vector<bool>{false, false, false, true, true}));
    EXPECT_EQ(s_audio_gate, 2);
    EXPECT_EQ(g_turbo_audio_sink_active, 1);
    rig.loading = 0;
    for (int i = 0; i < 6; i++) frame();  // release frames still sink
    EXPECT_EQ(rig.pumps.back(), true);
    frame();
    EXPECT_EQ(rig.pumps.back(), false);
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
    EXPECT_EQ(sdl_audio_fadein_left, 1764);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    EXPECT_EQ(s_audio_gate, 0);
}

TEST_F(FrameSpeedTest, TurboWithoutTheSinkPumpsNormally) {
    g_turbo_loads_enabled = 1;
    rig.loading = 1;
    for (int i = 0; i < 6; i++) frame();
    EXPECT_EQ(rig.pumps, std::vector<bool>(6, false));
}

TEST_F(FrameSpeedTest, LoadTransitionsAreRecordedOnChangesOnly) {
    g_turbo_loads_enabled = 1;
    frame();
    rig.data_read = 1;
    rig.loading = 1;
    for (int i = 0; i < 5; i++) frame();
    ASSERT_EQ(load_transition_total(), 2u);  // loading starts; turbo starts on the 4th frame
    LoadTransitionEntry e{};
    ASSERT_TRUE(load_transition_get(0, &e));
    EXPECT_EQ(e.frame, 2u);
    EXPECT_EQ(e.flags, 0x101);
    EXPECT_EQ(e.turbo, 0);
    ASSERT_TRUE(load_transition_get(1, &e));
    EXPECT_EQ(e.frame, 5u);
    EXPECT_EQ(e.run_length, 4);
    EXPECT_EQ(e.turbo, 1);
    EXPECT_FALSE(load_transition_get(2, &e));
}

TEST(FastForwardMultiplier, ParsesTheSwitch) {
    EXPECT_EQ(fast_forward_multiplier_value(nullptr), 4);
    EXPECT_EQ(fast_forward_multiplier_value("max"), kFastForwardMax);
    EXPECT_EQ(fast_forward_multiplier_value("Max"), 4);
    EXPECT_EQ(fast_forward_multiplier_value("00"), 4);
    EXPECT_EQ(fast_forward_multiplier_value("3x"), 4);
    EXPECT_EQ(fast_forward_multiplier_value("16"), 16);
    EXPECT_EQ(netplay_fmv_present_divisor_value("8"), 8);
    EXPECT_EQ(netplay_fmv_present_divisor_value("9"), 2);
    EXPECT_EQ(netplay_fmv_present_divisor_value("1"), 1);
    EXPECT_EQ(netplay_fmv_present_divisor_value("x"), 2);
}

}  // namespace
}  // namespace psx_test
