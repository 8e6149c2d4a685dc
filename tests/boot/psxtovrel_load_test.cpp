// A savestate load, a slot loaded at start-up and a rewind load in the demo
// game's program continue exactly as the run did after the save: every VBlank
// after the load has the RAM, VRAM and sound RAM of the uninterrupted run at
// the same guest cycle, headless and in a window with the audio pump running.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"

namespace psx_test {
namespace {

constexpr const char *kWindow = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ";

struct VblankDigest {
    uint64_t vblank, cycle;
    std::string digests;  // RAM, VRAM and sound RAM
};

std::vector<VblankDigest> digests_of(const std::string &out) {
    static const std::regex line("psxtovrel: test VBlank ([0-9]+) at guest cycle ([0-9]+) (ram=.*)");
    std::vector<VblankDigest> found;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        found.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), (*it)[3]});
    return found;
}

// Every VBlank of `run` equals the reference's VBlank at the same guest cycle.
// Returns, in order, the reference VBlanks of the run's VBlanks that another
// VBlank of the reference stood at (the ones a load moved).
std::vector<uint64_t> replayed_vblanks(const ProgramRun &reference, const ProgramRun &run) {
    std::map<uint64_t, VblankDigest> by_cycle;
    for (const VblankDigest &d : digests_of(reference.output)) by_cycle[d.cycle] = d;
    std::vector<uint64_t> moved;
    for (const VblankDigest &d : digests_of(run.output)) {
        const auto ref = by_cycle.find(d.cycle);
        if (ref == by_cycle.end()) {
            ADD_FAILURE() << "VBlank " << d.vblank << " at cycle " << d.cycle << " is past the reference run";
            break;
        }
        if (ref->second.digests != d.digests) {
            ADD_FAILURE() << "VBlank " << d.vblank << " (the reference's " << ref->second.vblank << "): " << d.digests
                          << "\n  the reference: " << ref->second.digests;
            break;
        }
        if (ref->second.vblank != d.vblank) moved.push_back(ref->second.vblank);
    }
    return moved;
}

std::vector<uint64_t> range(uint64_t first, uint64_t count) {
    std::vector<uint64_t> out;
    for (uint64_t v = first; v < first + count; v++) out.push_back(v);
    return out;
}

class PsxtovrelLoadTest : public DemoProgramTest {
protected:
    void SetUp() override {
        DemoProgramTest::SetUp();
        program_ = PSX_PROBE_PROGRAM;  // digests, saves, loads and rewinds at given VBlanks
    }
    FILE *start_demo(const std::string &env, bool headless, const std::string &state) {
        return start("--game " + demo_game_file("game.toml"), "PSX_TEST_VBLANK_DIGESTS=1 " + env, headless, state);
    }
    ProgramRun run_demo(const std::string &env, bool headless = true, const std::string &state = "state") {
        ProgramRun r = finish(start_demo(env, headless, state));
        EXPECT_EQ(r.code, 0) << r.output;
        return r;
    }
};

// Headless: saves during the intro movie and in the scene, loaded in the same
// run some VBlanks later, and a slot loaded when the program starts.
TEST_F(PsxtovrelLoadTest, HeadlessLoadsReplayTheUninterruptedRun) {
    const ProgramRun reference = run_demo("PSX_STOP_VBLANK=300");
    const ProgramRun saved = run_demo("PSX_TEST_SAVE_VBLANK=100 PSX_STOP_VBLANK=200");
    EXPECT_NE(saved.output.find("savestate: SAVED slot 0"), std::string::npos) << saved.output;
    EXPECT_EQ(replayed_vblanks(reference, saved), std::vector<uint64_t>{}) << "a save leaves the run as it was";

    struct Case {
        const char *name;
        std::string env;
        std::vector<uint64_t> replayed;  // the reference's VBlanks after the load
    } cases[] = {
        // The slot the second run saved at VBlank 100.
        {"start-up", "PSX_LOAD_SLOT=0 PSX_STOP_VBLANK=150", {}},
        {"movie", "PSX_TEST_SAVE_VBLANK=100 PSX_TEST_LOAD_VBLANK=140 PSX_STOP_VBLANK=260", range(101, 120)},
        {"scene", "PSX_TEST_SAVE_VBLANK=220 PSX_TEST_LOAD_VBLANK=230 PSX_STOP_VBLANK=290", range(221, 60)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun r = run_demo(c.env);
        EXPECT_NE(r.output.find("savestate: LOADED slot 0"), std::string::npos) << r.output;
        const std::vector<uint64_t> replayed = replayed_vblanks(reference, r);
        if (!c.replayed.empty()) {
            EXPECT_EQ(replayed, c.replayed);
        } else {
            ASSERT_FALSE(replayed.empty()) << "the load moved no VBlank";
            EXPECT_EQ(replayed.front(), 101u);
            EXPECT_EQ(replayed, range(101, replayed.size()));
        }
    }
}

// In a window (OpenGL, paced, the audio pump feeding SDL's dummy device): a
// savestate load and a rewind to the newest snapshot, each run beside an
// uninterrupted windowed run.
TEST_F(PsxtovrelLoadTest, WindowedSavestateAndRewindLoadsReplayTheUninterruptedRun) {
    FILE *reference = start_demo(std::string(kWindow) + "PSX_STOP_VBLANK=250", false, "reference");
    FILE *savestate =
        start_demo(std::string(kWindow) + "PSX_TEST_SAVE_VBLANK=100 PSX_TEST_LOAD_VBLANK=130 PSX_STOP_VBLANK=230",
                   false, "savestate");
    FILE *rewind = start_demo(std::string(kWindow) + "PSX_REWIND=1 PSX_TEST_REWIND_VBLANK=130 PSX_STOP_VBLANK=200",
                              false, "rewind");
    const ProgramRun ref = finish(reference), loaded = finish(savestate), rewound = finish(rewind);
    ASSERT_EQ(ref.code, 0) << ref.output;
    ASSERT_EQ(loaded.code, 0) << loaded.output;
    ASSERT_EQ(rewound.code, 0) << rewound.output;
    EXPECT_EQ(ref.output.find("headless frontend"), std::string::npos);

    EXPECT_NE(loaded.output.find("savestate: LOADED slot 0"), std::string::npos) << loaded.output;
    EXPECT_EQ(replayed_vblanks(ref, loaded), range(101, 100));

    // The rewind took its snapshots every few VBlanks; the newest is from
    // before VBlank 130.
    const std::vector<uint64_t> replayed = replayed_vblanks(ref, rewound);
    ASSERT_EQ(replayed.size(), 70u) << rewound.output;
    EXPECT_LE(replayed.front(), 130u);
    EXPECT_EQ(replayed, range(replayed.front(), 70));
}

}  // namespace
}  // namespace psx_test
