// The demo loads no code at run time: with the overlay cache on in its
// game.toml and the toolchain folder beside the program (so captures are
// taken and the compile command may run) it computes exactly what it computes
// without, VBlank by VBlank.
#include <string>
#include <vector>

#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"

namespace psx_test {
namespace {

namespace fs = std::filesystem;

constexpr int kCacheVblanks = kDemoSceneVblank + 30;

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
        fs::create_directories(dir() / "bin");
        std::error_code ec;
        fs::create_hard_link(probe, dir() / "bin" / "psxtovrel", ec);
        if (ec) fs::copy_file(probe, dir() / "bin" / "psxtovrel");
        fs::create_directory_symlink(fs::path(demo_bios()).parent_path(), dir() / "bin" / "bios");
        fs::create_directory_symlink(probe.parent_path() / "overlay_toolchain", dir() / "bin" / "overlay_toolchain");
        program_ = (dir() / "bin" / "psxtovrel").string();
    }
    ProgramRun run_demo(const char *toml) {
        return run("--renderer software --game " + demo_game_file(toml),
                   "PSX_STOP_VBLANK=" + std::to_string(kCacheVblanks) + " PSX_TEST_VBLANK_DIGESTS=1");
    }
};

TEST_F(PsxtovrelOverlayCacheTest, TheDemoComputesTheSameWithTheCacheOn) {
    const ProgramRun plain = run_demo("game.toml");
    ASSERT_EQ(plain.code, 0) << plain.output;
    const ProgramRun cached = run_demo("game_overlay_cache.toml");
    ASSERT_EQ(cached.code, 0) << cached.output;
    EXPECT_NE(cached.output.find("psxtovrel: overlay autocompile enabled"), std::string::npos) << cached.output;
    const std::vector<std::string> expected = vblank_digests(plain.output);
    ASSERT_GE(expected.size(), size_t(kCacheVblanks) - 1);
    EXPECT_EQ(vblank_digests(cached.output), expected);
}

}  // namespace
}  // namespace psx_test
