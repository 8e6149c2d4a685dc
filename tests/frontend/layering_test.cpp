// Start-up layers its configuration: initial values < game.toml <
// settings.toml < environment switches < command line, with the values mods
// own cleared after settings.toml. Each test records what start-up sets, in
// order, and checks who wrote last.
#include <string>
#include <vector>

#include "devices/sio/sio.h"
#include "frontend/settings/game_apply.h"
#include "frontend/settings/settings_apply.h"
#include "tests/frontend/startup_fixture.h"

namespace psx_test {
namespace {

using Strings = std::vector<std::string>;

// Fixture for running the configuration steps without the rest of start-up. A test writes its
// files and switches first, then calls run() and looks at the globals, at st_ and at the
// CommandLine it passed in, which the steps also change.
class LayeringTest : public StartupTest {
protected:
    // Runs the game.toml and settings.toml steps as main does.
    int run(CommandLine &cl) {
        // The order is what is under test: settings.toml can only override game.toml by being
        // applied second. A nonzero code from the game step skips the settings step and is
        // returned, so the caller's ASSERT_EQ stops the test there.
        int code = game_config_startup(cl, st_, "psxtovrel");
        if (code == 0) code = settings_startup(cl, st_, dir());
        return code;
    }
    // Both steps write into this one object. googletest builds a new fixture for each test, so
    // nothing carries over between tests.
    StartupState st_;
};

TEST_F(LayeringTest, EachLayerOverridesTheOneBelow) {
    write_game(head() +
               "[video]\nvsync = \"adaptive\"\nframe_interpolation = true\nsupersampling = 2\n"
               "low_latency_input = false\n"
               "[controller]\nmultitap_analog = false\n"
               "[runtime]\nmemcard_dir = \"cards\"\n");
    // Where a value differs from game.toml's, the write shows its layer: supersampling gives 2,
    // then 3. Frame interpolation is true in both files, so the 0 recorded later can only come
    // from the clearing.
    write_settings(
        "[video]\nvsync = \"off\"\nsupersampling = 3\nframe_interpolation = true\n"
        "[controller]\nmultitap_analog = true\n"
        "[bios]\npath = \"settings_bios.bin\"\n"
        "[memcard]\ndir = \"settings_cards\"\ncard1 = \"one.mcd\"\n");
    env("PSX_VSYNC", "1");
    env("PSX_FRAME_INTERPOLATION", "1");
    CommandLine cl =
        parse({"--game", (dir() / "game.toml").string(), "--bios", "cli_bios.bin", "--memcard-dir", "cli_cards"});
    // Comes just before run(), so that the lists checked below cover the start-up steps.
    record();
    ASSERT_EQ(run(cl), 0);

    // game.toml, then settings.toml, then the environment.
    EXPECT_EQ(writes_of("g_video_vsync"), (Strings{"-1", "0", "1"}));
    // settings.toml's value is cleared as mod-owned, then the environment turns it on again.
    EXPECT_EQ(writes_of("g_frame_interpolation"), (Strings{"1", "1", "0", "1"}));
    // No layer above game.toml names it: game.toml's value stays.
    EXPECT_EQ(writes_of("g_low_latency_input"), (Strings{"0"}));
    EXPECT_EQ(writes_of("g_video_scale"), (Strings{"2", "3"}));
    EXPECT_EQ(writes_of("sio_set_multitap_analog"), (Strings{"0", "1"}));
    EXPECT_EQ(g_video_vsync, 1);
    EXPECT_EQ(g_frame_interpolation, 1);
    EXPECT_EQ(g_video_scale, 3);
    EXPECT_EQ(sio_get_multitap_analog(), 1);
    // The command line outranks settings.toml and game.toml.
    EXPECT_EQ(cl.bios_path, "cli_bios.bin");
    // The relative --memcard-dir is expected under the test's directory, whereas the next test
    // finds settings.toml's dir kept as written.
    EXPECT_EQ(st_.state_dir.value_or(""), (dir() / "cli_cards").string());
    EXPECT_FALSE(st_.card1.has_value());  // card paths from settings.toml go with --memcard-dir
    EXPECT_TRUE(std::filesystem::is_directory(dir() / "cli_cards"));
}

TEST_F(LayeringTest, WithoutTheCommandLineSettingsOutrankTheGame) {
    write_game(head() + "[runtime]\nmemcard_dir = \"cards\"\n");
    write_settings("[bios]\npath = \"settings_bios.bin\"\n[memcard]\ndir = \"settings_cards\"\n");
    CommandLine cl = parse({"--game", (dir() / "game.toml").string()});
    ASSERT_EQ(run(cl), 0);
    EXPECT_EQ(cl.bios_path, "settings_bios.bin");
    // A path taken from settings.toml also counts as a chosen BIOS.
    EXPECT_TRUE(cl.bios_chosen);
    EXPECT_EQ(st_.state_dir.value_or(""), "settings_cards");
    // A positional BIOS also outranks [bios] path.
    StartupState st;
    // Uses a fresh StartupState and skips the game step, leaving only the positional argument to
    // compete with the settings.toml written above.
    CommandLine positional = parse({"positional.bin"});
    ASSERT_EQ(settings_startup(positional, st, dir()), 0);
    EXPECT_EQ(positional.bios_path, "positional.bin");
}

TEST_F(LayeringTest, ModOwnedValuesAreClearedWithOneLineEach) {
    write_settings("[video]\nauto_skip_fmv = true\naspect_ratio = \"16:9\"\nframe_interpolation_fps = 120\n");
    CommandLine cl = parse({});
    testing::internal::CaptureStdout();
    ASSERT_EQ(settings_startup(cl, st_, dir()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Searches for each line instead of comparing the whole output, so other messages and their
    // order don't matter.
    EXPECT_NE(out.find("psxtovrel: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n"),
              std::string::npos);
    EXPECT_NE(out.find("psxtovrel: Frame interpolation is mod-owned for this title; ignoring the legacy Settings "
                       "value\n"),
              std::string::npos);
    EXPECT_NE(out.find("psxtovrel: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n"),
              std::string::npos);
    EXPECT_EQ(g_auto_skip_fmv, 0);
    EXPECT_EQ(g_frame_interpolation_fps, 0);
    // Packs the ratio into one number: 4:3 gives 4 * 10 + 3 = 43, while an unclamped 16:9 would
    // give 169.
    EXPECT_EQ(g_video_aspect_num * 10 + g_video_aspect_den, 43);
}

TEST_F(LayeringTest, EnvironmentSwitchesReadAsNumbers) {
    // The starting value shows whether a switch was taken: 60 leaves the 7 alone, but 0 replaces
    // it. An empty string reads as 0, and a low-latency value of 2 is stored as 1.
    struct Case {
        const char *name, *value;
        int *global;
        int before, after;
    } cases[] = {
        {"PSX_FRAME_INTERPOLATION_FPS", "60", &g_frame_interpolation_fps, 7, 7},
        {"PSX_FRAME_INTERPOLATION_FPS", "120", &g_frame_interpolation_fps, 7, 120},
        {"PSX_FRAME_INTERPOLATION_FPS", "0", &g_frame_interpolation_fps, 7, 0},
        {"PSX_VSYNC", "", &g_video_vsync, 1, 0},
        {"PSX_LOW_LATENCY_INPUT", "", &g_low_latency_input, 1, 0},
        {"PSX_LOW_LATENCY_INPUT", "2", &g_low_latency_input, 0, 1},
        {"PSX_SMOOTH_60FPS", "1", &g_smooth_60fps, 0, 1},
    };
    for (const Case &c : cases) {
        env(c.name, c.value);
        *c.global = c.before;
        settings_apply_env_overrides();
        EXPECT_EQ(*c.global, c.after) << c.name << "=" << c.value;
        // The override call takes no name, so a switch left set could affect the following rows.
        env(c.name, nullptr);
    }
}

}  // namespace
}  // namespace psx_test
