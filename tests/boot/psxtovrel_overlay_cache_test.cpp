// The demo reads its starfield's code from its disc at run time, and its
// game.toml switches the overlay cache on. psxtovrel, with the toolchain
// beside it, interprets that code first, captures it, compiles it with the
// outside compile command (the tcc tier), publishes and loads the shard and
// then runs it natively, and every VBlank computes what a run that only
// interprets it computes; a later run, in a window, loads the shard from the
// cache at once and computes the same.
#include <string>
#include <vector>

#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"

namespace psx_test {
namespace {

namespace fs = std::filesystem;

constexpr int kCacheVblanks = kDemoSceneVblank + 420;
constexpr int kCachedWindowVblanks = kDemoSceneVblank + 40;

// The line the probe prints at the stop (PSX_TEST_OVERLAY_STATS).
std::string overlay_stats(const std::string &out) {
    const std::string head = "psxtovrel: test overlays: ";
    const size_t at = out.find(head);
    return at == std::string::npos ? std::string()
                                   : out.substr(at + head.size(), out.find('\n', at) - at - head.size());
}

bool ran_native(const std::string &stats) {
    return !stats.empty() && stats.find(" 0 calls native") == std::string::npos;
}

class PsxtovrelOverlayCacheTest : public DemoProgramTest {
protected:
    void SetUp() override {
        DemoProgramTest::SetUp();
        if (IsSkipped()) return;
        const fs::path probe(PSX_PROBE_PROGRAM);
        if (!fs::exists(probe.parent_path() / "overlay_toolchain" / "python"))
            GTEST_SKIP() << "no overlay toolchain beside the programs";
        // The program in a folder of its own (its cache and captures go
        // there), with the bundled BIOS and the toolchain beside it.
        program_ = program_copy(probe, dir() / "bin");
    }
    ProgramRun run_demo(int vblanks, const std::string &env, bool headless = true) {
        return run("--renderer software --game " + demo_game_file("game.toml"),
                   "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy PSX_OVERLAY_BACKEND=tcc PSX_STOP_VBLANK=" +
                       std::to_string(vblanks) + " PSX_TEST_VBLANK_DIGESTS=1 PSX_TEST_OVERLAY_STATS=1 " + env,
                   headless);
    }
    bool starfield_published() const {
        std::error_code ec;
        if (!fs::exists(dir() / "bin" / "cache")) return false;
        for (const auto &e : fs::recursive_directory_iterator(dir() / "bin" / "cache", ec))
            if (e.path().filename().string().rfind("00100000_", 0) == 0 && e.path().extension() == ".so") return true;
        return false;
    }
};

TEST_F(PsxtovrelOverlayCacheTest, TheStarfieldIsCompiledWhileTheDemoRunsAndThenRunsNatively) {
    const ProgramRun interpreted = run_demo(kCacheVblanks, "PSX_OVERLAY_AUTOCOMPILE_OFF=1");
    ASSERT_EQ(interpreted.code, 0) << interpreted.output;
    const std::vector<std::string> expected = vblank_digests(interpreted.output);
    ASSERT_GE(expected.size(), size_t(kCacheVblanks) - 1);
    EXPECT_FALSE(ran_native(overlay_stats(interpreted.output))) << overlay_stats(interpreted.output);
    EXPECT_FALSE(starfield_published());

    // Each VBlank waits for a running compile's next shard, so what the run
    // compiles does not depend on how fast this machine compiles.
    const ProgramRun live = run_demo(kCacheVblanks, "PSX_OVERLAY_AUTOCOMPILE_OFF=0 PSX_TEST_OVERLAY_WAIT=1");
    ASSERT_EQ(live.code, 0) << live.output;
    EXPECT_NE(live.output.find("psxtovrel: overlay autocompile enabled (tcc)"), std::string::npos) << live.output;
    EXPECT_TRUE(ran_native(overlay_stats(live.output))) << overlay_stats(live.output) << "\n" << live.output;
    EXPECT_TRUE(starfield_published()) << live.output;
    EXPECT_EQ(vblank_digests(live.output), expected);

    const ProgramRun window = run_demo(kCachedWindowVblanks, "", false);
    ASSERT_EQ(window.code, 0) << window.output;
    EXPECT_TRUE(ran_native(overlay_stats(window.output))) << overlay_stats(window.output);
    const std::vector<std::string> window_digests = vblank_digests(window.output);
    ASSERT_GE(window_digests.size(), size_t(kCachedWindowVblanks) - 1);
    EXPECT_EQ(window_digests, std::vector<std::string>(expected.begin(), expected.begin() + window_digests.size()));
}

}  // namespace
}  // namespace psx_test
