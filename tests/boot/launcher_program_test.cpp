// psxtovrel with its launcher on SDL's offscreen driver: the automation
// script captures the window and quits, and the program ends without booting.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"
#include "tests/support/xvfb_server.h"

namespace psx_test {
namespace {

class LauncherProgramTest : public ProgramTest {
protected:
    // A copy of the program in the test's folder (with links to the build's
    // pictures and the BIOS) and a copy of the demo's game folder, so what
    // PLAY saves (settings.toml, and game.toml's multitap switch) leaves the
    // build's own files as they are; returns the copy's game.toml.
    std::string program_beside_test(const char *program = PSX_PROGRAM) {
        program_ = program_copy(program, dir());
        return demo_game_copy(dir() / "game");
    }
};

TEST_F(LauncherProgramTest, AScriptCapturesTheWindowAndQuitsWithoutBooting) {
    if (IsSkipped()) return;
    launcher_ = true;
    const std::string shot = (dir() / "a.png").string();
    const ProgramRun r = run("--game " + demo_game_file("game.toml"),
                             "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LNG_FORCE_USABLE_BOUNDS=1920x1040 "
                             "LNG_SCRIPT='wait:2;shot:" +
                                 shot + ";quit'",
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
// choices beside the program.
TEST_F(LauncherProgramTest, PlayBootsTheDemoAndSavesTheSettings) {
    if (IsSkipped()) return;
    if (!demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    launcher_ = true;
    const std::string game = program_beside_test();
    // PLAY's right edge is the content edge (1100 - 24), its row 23.75 px under the footer's top.
    const ProgramRun r = run("--game " + game,
                             "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LNG_FORCE_USABLE_BOUNDS=1920x1040 "
                             "PSX_STOP_VBLANK=30 LNG_SCRIPT='wait:3;click:970,818;wait:5'",
                             false);
    EXPECT_EQ(r.code, 0) << r.output;
    if (r.output.find("[dbg] script:") == std::string::npos && std::getenv("PSX_REQUIRE_GL") == nullptr)
        GTEST_SKIP() << "no launcher window on this machine: " << r.output;
    expect_in_order(r.output, {"[dbg] script: 3 commands", "bios_backend=", "psxtovrel: stop after VBlank 30"});
    EXPECT_EQ(r.output.find("launcher closed"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir() / "settings.toml"));
    EXPECT_EQ(read_text(dir() / "disc.cfg"), (dir() / "game" / "demo.cue").string() + "\n");
    EXPECT_EQ(read_text(dir() / "bios.cfg"), "\n");
}

// A key bound at PLAY reaches the guest. Under an X server, the launcher's
// Controller view binds K to player 1's Cross, PLAY boots the demo on the
// probe, and at VBlank 100 a K is pressed on the X server (its test
// extension), so the runtime gets it through SDL's event queue like a
// player's key: the pad buffer the guest reads holds Cross alone from then
// on, and nothing before.
TEST_F(LauncherProgramTest, AKeyBoundAtPlayReachesTheGuest) {
    if (IsSkipped()) return;
    if (!demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
#ifndef PSX_PROBE_XTEST
    GTEST_SKIP() << "the probe is built without the X test extension (libxtst-dev)";
#endif
    if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    launcher_ = true;
    const std::string game = program_beside_test(PSX_PROBE_PROGRAM);
    const XvfbServer x("1920x1200x24");
    ASSERT_TRUE(x.up()) << x.error();
    // Cross's button in player 1's keyboard table, then PLAY.
    const std::string env =
        "env DISPLAY=" + x.display() +
        " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy "
        "PSX_STOP_VBLANK=160 PSX_TEST_KEY_PRESS=100:k PSX_TEST_PAD_WORDS=1 "
        "LNG_SCRIPT='wait:3;view:controller;wait:4;click:503,357;wait:2;key:k;wait:2;click:970,818;wait:5'";
    const ProgramRun r = run("--game " + game, env, false);
    EXPECT_EQ(r.code, 0) << r.output;
    const std::string binds = read_text(dir() / "keybinds.ini");
    EXPECT_TRUE(std::regex_search(binds, std::regex("\\[player1\\][^\\[]*\ncross *= K\n"))) << binds;
    expect_in_order(r.output, {"[dbg] script: 9 commands", "bios_backend=", "guest pad 1 FFFF\n",
                               "psxtovrel: test key k pressed at VBlank 100\n", "guest pad 1 BFFF\n",
                               "psxtovrel: stop after VBlank 160"});
    const size_t press = r.output.find("test key k pressed");
    const size_t first_cross = r.output.find("guest pad 1 BFFF");
    EXPECT_LT(press, first_cross) << "Cross before the key: " << r.output;
    EXPECT_EQ(r.output.find("guest pad 1 ", first_cross + 1), std::string::npos)
        << "the pad changed again while K was held: " << r.output;
}

// Every row of the Settings page's Display and Audio panels clicked on the
// demo's descriptor, then PLAY: settings.toml (read by Python's tomllib)
// holds each changed value, and the demo runs with them (the software
// renderer, and the 1280-wide window's present shot).
TEST_F(LauncherProgramTest, SettingsRowsClickedReachSettingsTomlAndTheRun) {
    if (IsSkipped()) return;
    if (!demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    launcher_ = true;
    const std::string game = program_beside_test();
    // Button centres on the 1100 x 880 window (view_settings.png shows the page).
    const char *const kClicks[] = {
        "223,171",                        // Window size 960 -> 1280
        "235,213",                        // Renderer OpenGL -> Software
        "220,255",                        // Supersampling 1x -> 2x
        "191,297", "191,297", "191,297",  // Fullscreen Off -> Borderless -> Exclusive -> Off
        "230,339",                        // Texture filtering Nearest -> Bilinear
        "211,423",                        // FMV filtering (while antialiasing is on) Nearest -> Bilinear
        "184,381",                        // Antialiasing on -> off
        "216,466",                        // Perspective textures on
        "263,507",                        // Screen model Raw -> CRT
        "165,549",                        // VSync On -> Off
        "130,592",                        // Rewind on
        "207,633",                        // Rewind buffer 50 -> 100
        "216,675",                        // Rewind interval 15 -> 1
        "773,171",                        // Sample rate 44100 -> 48000
        "730,213", "730,213", "836,213",  // Volume 100 -> 95 -> 90 -> 95
        "730,256",                        // High-quality SPU on
    };
    std::string script = "wait:3;view:settings;wait:2";
    for (const char *xy : kClicks) script += std::string(";click:") + xy + ";wait:1";
    script += ";click:970,818;wait:5";
    const std::string shot = (dir() / "present.png").string();
    const ProgramRun r = run("--game " + game,
                             "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LNG_FORCE_USABLE_BOUNDS=1920x1040 "
                             "PSX_STOP_VBLANK=30 PSX_PRESENT_SHOT=" +
                                 shot + " LNG_SCRIPT='" + script + "'",
                             false);
    EXPECT_EQ(r.code, 0) << r.output;
    if (r.output.find("[dbg] script:") == std::string::npos && std::getenv("PSX_REQUIRE_GL") == nullptr)
        GTEST_SKIP() << "no launcher window on this machine: " << r.output;
    const std::string cmd =
        "/usr/bin/python3 -c 'import sys,tomllib; d=tomllib.load(open(sys.argv[1],\"rb\")); "
        "print(\" \".join(f\"{s}.{k}={d[s][k]}\" for s, k in [(\"video\", \"window_width\"), (\"video\", "
        "\"renderer\"), (\"video\", \"supersampling\"), (\"video\", \"fullscreen\"), (\"video\", "
        "\"texture_filtering\"), (\"video\", \"fmv_filter\"), (\"video\", \"antialiasing\"), (\"video\", "
        "\"perspective_texturing\"), (\"video\", \"crt_filter\"), (\"video\", \"vsync\"), (\"video\", "
        "\"rewind\"), (\"video\", \"rewind_depth\"), (\"video\", \"rewind_interval\"), (\"audio\", "
        "\"frequency\"), (\"audio\", \"spu_hq\")]))' " +
        (dir() / "settings.toml").string() + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[1024] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::string(line),
              "video.window_width=1280 video.renderer=software video.supersampling=2 video.fullscreen=0 "
              "video.texture_filtering=bilinear video.fmv_filter=bilinear video.antialiasing=False "
              "video.perspective_texturing=True video.crt_filter=crt video.vsync=immediate video.rewind=True "
              "video.rewind_depth=100 video.rewind_interval=1 audio.frequency=48000 audio.spu_hq=True\n")
        << read_text(dir() / "settings.toml") << r.output;
    EXPECT_NE(r.output.find("renderer backend requested: software"), std::string::npos) << r.output;
    int w = 0, h = 0, n = 0;
    unsigned char *px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << r.output;
    stbi_image_free(px);
    // The window the launcher chose, fitted to the 1920 x 1040 desktop (960 wide gives 960 x 720).
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
}

// Boot timing: the first variable decides once it is set ("0" is off), and
// the launcher's marks come in their order.
TEST_F(LauncherProgramTest, BootTimingSwitches) {
    if (IsSkipped()) return;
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
        const ProgramRun r =
            run("--game " + demo_game_file("game.toml"),
                std::string("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LNG_SMOKE_FRAMES=2 ") + c.env, false);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(r.output.find("[boot-timing]") != std::string::npos, c.on) << c.env << "\n" << r.output;
        if (c.on && r.output.find("oxu:first_swap") != std::string::npos)
            expect_in_order(r.output,
                            {"oxu:run_window:enter", "oxu:platform_open:begin", "oxu:platform_open:window+gl_ready",
                             "oxu:model+binds_ready", "oxu:backend_run:begin", "oxu:imgui_gl_ready",
                             "oxu:textures_loaded", "oxu:fonts_built", "oxu:first_swap"});
    }
}

}  // namespace
}  // namespace psx_test
