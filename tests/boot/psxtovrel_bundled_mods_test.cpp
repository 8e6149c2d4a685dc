// The mod packages that ship with the demo (mods/bundled/ beside the
// program): off by default, so a default run shows the golden frame; chosen
// (a selection in mods/state.toml, as the launcher's Mods view commits it),
// each one's plug-in takes effect in the program.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"

namespace psx_test {
namespace {

namespace fs = std::filesystem;

std::string golden_frame(const std::string &suffix = "") {
    return std::string(PSX_RUN_GOLDEN_DIR) + "/demo_frame_" + std::to_string(kDemoGoldenVblank) + suffix + ".png";
}

// What the lines alone show is seen early; a picture is compared at the golden VBlank.
constexpr uint64_t kLinesVblank = 60;

struct BundledCase {
    const char *name;
    std::string package, feature, selection;  // selection: lines after the feature's "enabled"
    const char *run;                          // "headless", "software" (a window), "window" (the mod's renderer)
    std::vector<std::string> lines;           // what the program prints, in order
    const char
        *picture;  // "golden", "16x9" (the 16:9 golden with the HUD squashed), "moved on" (not the golden), or none
};

class PsxtovrelBundledModsTest : public DemoProgramTest {
protected:
    void SetUp() override {
        DemoProgramTest::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists(fs::path(PSX_BUNDLED_MODS) / "quelt.widescreen_pack"))
            GTEST_SKIP() << "the bundled mod packages are not built";
        // The program in a folder of its own, with the bundled BIOS and the
        // bundled packages beside it: its selection file stays in the test.
        fs::create_directories(dir() / "bin" / "mods");
        fs::create_directory_symlink(PSX_BUNDLED_MODS, dir() / "bin" / "mods" / "bundled");
        program_ = program_copy(PSX_PROBE_PROGRAM, dir() / "bin");
    }
    ProgramRun run_demo(const BundledCase &c) {
        write_text(dir() / "bin" / "mods" / "state.toml",
                   c.package.empty() ? "format_version = 2\n"
                                     : "format_version = 2\n\n[[feature]]\npackage_id = \"" + c.package +
                                           "\"\nid = \"" + c.feature + "\"\nenabled = true\n" + c.selection);
        const std::string how = c.run;
        const std::string renderer = how == "software" ? "--renderer software " : "";
        return run(renderer + "--game " + demo_game_file("game.toml"),
                   "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy PSX_STOP_VBLANK=" +
                       std::to_string(c.picture ? kDemoGoldenVblank : kLinesVblank) +
                       " PSX_TEST_DISPLAY_PNG=" + picture(),
                   how == "headless");
    }
    std::string picture() const { return (dir() / "frame.png").string(); }
};

TEST_F(PsxtovrelBundledModsTest, EachPackageIsOffUntilChosenAndThenTakesEffect) {
    const std::string bezel =
        (fs::path(PSX_BUNDLED_MODS) / "psx.enhancement.bezel" / "1.0.0" / "demo_bezel.png").string();
    const BundledCase cases[] = {
        {"nothing chosen", "", "", "", "headless", {}, "golden"},
        {"widescreen",
         "quelt.widescreen_pack",
         "widescreen",
         "",
         "software",
         {"psxtovrel: mod selected fixed display aspect 16:9"},
         "16x9"},
        {"widescreen at 21:9",
         "quelt.widescreen_pack",
         "widescreen",
         "[feature.values]\naspect_ratio = \"21:9\"\n",
         "software",
         {"psxtovrel: mod selected fixed display aspect 21:9"},
         nullptr},
        {"faster disc reads",
         "psx.enhancement.cd-speed",
         "cd-speed",
         "",
         "headless",
         {"psxtovrel: disc speed divisor=4 "},
         "moved on"},
        {"instant disc reads",
         "psx.enhancement.cd-speed",
         "cd-speed",
         "[feature.values]\ninstant = \"true\"\n",
         "headless",
         {"psxtovrel: disc speed divisor=0 ", "instant budget 32/frame"},
         "moved on"},
        {"frame interpolation",
         "quelt.frame_interp_pack",
         "frame-interpolation",
         "",
         "window",
         {"psxtovrel: mod selected display-refresh presentation-only temporal blending",
          "psxtovrel: frame-interpolation blend = motion-adaptive clarity"},
         nullptr},
        {"bezel artwork",
         "psx.enhancement.bezel",
         "bezel",
         "[feature.resources]\nartwork = \"" + bezel + "\"\n",
         "window",
         {"psxtovrel: mod selected bezel artwork " + bezel, "psxtovrel: bezel artwork 640x360 from " + bezel},
         nullptr},
    };
    for (const BundledCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun r = run_demo(c);
        ASSERT_EQ(r.code, 0) << r.output;
        expect_in_order(r.output, c.lines);
        if (c.package.empty()) {
            EXPECT_EQ(r.output.find("psxtovrel: mod selected"), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("disc speed divisor"), std::string::npos) << r.output;
        }
        const std::string want = c.picture ? c.picture : "";
        if (want == "golden") {
            EXPECT_TRUE(read_file(picture()) == read_file(golden_frame()));
        }
        if (want == "16x9") {
            EXPECT_TRUE(read_file(picture()) == read_file(golden_frame("_16x9_ui")))
                << "the demo's game.toml squashes its HUD back to its own shape";
        }
        if (want == "moved on") {
            EXPECT_FALSE(read_file(picture()) == read_file(golden_frame())) << "the scene starts sooner";
        }
    }
}

}  // namespace
}  // namespace psx_test
