// psxtovrel with its launcher on SDL's offscreen driver: the automation
// script captures the window and quits, and the program ends without booting.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <string>

#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"

namespace psx_test {
namespace {

class LauncherProgramTest : public ProgramTest {};

TEST_F(LauncherProgramTest, AScriptCapturesTheWindowAndQuitsWithoutBooting) {
    if (IsSkipped())
        return;
    launcher_ = true;
    const std::string shot = (dir() / "a.png").string();
    const ProgramRun r = run("--game " + demo_game_file("game.toml"),
                             "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LNG_FORCE_USABLE_BOUNDS=1920x1040 "
                             "LNG_SCRIPT='wait:2;shot:" + shot + ";quit'",
                             false);
    EXPECT_EQ(r.code, 0) << r.output;
    int w = 0, h = 0, n = 0;
    unsigned char *px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    if (!px && r.output.find("[dbg] script:") == std::string::npos && std::getenv("PSX_REQUIRE_GL") == nullptr)
        GTEST_SKIP() << "no launcher window on this machine: " << r.output;
    ASSERT_NE(px, nullptr) << r.output;
    EXPECT_EQ(w, 1100);
    EXPECT_EQ(h, 880);
    const unsigned char *bottom = px + (size_t(h - 1) * size_t(w)) * 3;
    EXPECT_NEAR(bottom[0], 10, 1);
    EXPECT_NEAR(bottom[1], 12, 1);
    EXPECT_NEAR(bottom[2], 20, 1);
    stbi_image_free(px);
    EXPECT_NE(r.output.find("psxtovrel: launcher closed; exiting.\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("bios_backend="), std::string::npos) << "nothing booted: " << r.output;
}

// PLAY clicked by the script boots the demo and commits the launcher's
// choices beside the program: a copy of the program in the test's folder
// (with links to the build's pictures and the BIOS), so the build's own
// settings stay as they are.
TEST_F(LauncherProgramTest, PlayBootsTheDemoAndSavesTheSettings) {
    if (IsSkipped())
        return;
    if (!demo_game_built())
        GTEST_SKIP() << "the demo's disc is not built";
    launcher_ = true;
    const std::filesystem::path build = std::filesystem::path(PSX_PROGRAM).parent_path();
    std::filesystem::copy_file(PSX_PROGRAM, dir() / "psxtovrel");
    std::filesystem::create_directory_symlink(build / "assets", dir() / "assets");
    std::filesystem::create_directories(dir() / "bios");
    std::filesystem::create_symlink(demo_bios(), dir() / "bios" / "openbios.bin");
    program_ = (dir() / "psxtovrel").string();
    // PLAY's right edge is the content edge (1100 - 24), its row 23.75 px under the footer's top.
    const ProgramRun r = run("--game " + demo_game_file("game.toml"),
                             "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LNG_FORCE_USABLE_BOUNDS=1920x1040 "
                             "PSX_STOP_VBLANK=30 LNG_SCRIPT='wait:3;click:970,818;wait:5'",
                             false);
    EXPECT_EQ(r.code, 0) << r.output;
    if (r.output.find("[dbg] script:") == std::string::npos && std::getenv("PSX_REQUIRE_GL") == nullptr)
        GTEST_SKIP() << "no launcher window on this machine: " << r.output;
    expect_in_order(r.output, {"[dbg] script: 3 commands", "bios_backend=", "psxtovrel: stop after VBlank 30"});
    EXPECT_EQ(r.output.find("launcher closed"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir() / "settings.toml"));
    EXPECT_EQ(read_text(dir() / "disc.cfg"), demo_disc() + "\n");
    EXPECT_EQ(read_text(dir() / "bios.cfg"), "\n");
}

// Boot timing: the first variable decides once it is set ("0" is off), and
// the launcher's marks come in their order.
TEST_F(LauncherProgramTest, BootTimingSwitches) {
    if (IsSkipped())
        return;
    launcher_ = true;
    struct Case {
        const char *env;
        bool on;
    } cases[] = {
        {"PSX_LAUNCHER_BOOT_TIMING=0 LNG_BOOT_TIMING=1", false},
        {"PSX_LAUNCHER_BOOT_TIMING= LNG_BOOT_TIMING=1", true},
        {"PSX_LAUNCHER_BOOT_TIMING=1", true},
        {"LNG_BOOT_TIMING=0", false},
    };
    for (const Case &c : cases) {
        const ProgramRun r = run("--game " + demo_game_file("game.toml"),
                                 std::string("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LNG_SMOKE_FRAMES=2 ") +
                                     c.env,
                                 false);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(r.output.find("[boot-timing]") != std::string::npos, c.on) << c.env << "\n" << r.output;
        if (c.on && r.output.find("oxu:first_swap") != std::string::npos)
            expect_in_order(r.output, {"oxu:run_window:enter", "oxu:platform_open:begin",
                                       "oxu:platform_open:window+gl_ready", "oxu:model+binds_ready",
                                       "oxu:backend_run:begin", "oxu:imgui_gl_ready", "oxu:textures_loaded",
                                       "oxu:fonts_built", "oxu:first_swap"});
    }
}

}  // namespace
}  // namespace psx_test
