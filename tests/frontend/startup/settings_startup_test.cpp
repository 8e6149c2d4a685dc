// settings.toml at start-up: a broken file set aside, the pad-code rule, the
// Vulkan check, the pad count, the writable-state folder and the options file.
#include <string>

#include "frontend/settings/game_apply.h"
#include "frontend/settings/game_options_store.h"
#include "frontend/settings/settings_apply.h"
#include "frontend/settings/settings_table.h"
#include "tests/frontend/startup_fixture.h"

namespace psx_test {
namespace {

// Runs settings_startup with the test's temporary folder as the program folder. st_ lives through
// the whole test, so a second run starts from what the first one left unless the test resets it.
class SettingsStartupTest : public StartupTest {
protected:
    void TearDown() override {
        // The options store is global. Null arguments disarm it, so fields armed by one test do
        // not reach the next.
        game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        StartupTest::TearDown();
    }
    // Parses an empty command line each time, so the outcome depends on settings.toml and st_. The
    // result is 0 on success; a failure such as a folder that cannot be created gives 1.
    int run_settings() {
        CommandLine cl = parse({});
        return settings_startup(cl, st_, dir());
    }
    StartupState st_;
};

TEST_F(SettingsStartupTest, ABrokenFileIsSetAsideReplacingAnOlderOne) {
    write_settings("[video]\nrenderer = \"software\"\nthis is not toml\n");
    // An older .bad file is already in place, so setting the new one aside must overwrite it and
    // not fail on the existing name.
    write_text(dir() / "settings.toml.bad", "older broken file\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(run_settings(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(dir() / "settings.toml"));
    EXPECT_EQ(read_text(dir() / "settings.toml.bad"), "[video]\nrenderer = \"software\"\nthis is not toml\n");
    // A position of 0 means the output starts with this text, so nothing may be printed before it.
    EXPECT_EQ(err.find("Settings file ignored: settings.toml has a TOML syntax error (line 3, column 5: missing "
                       "key-value separator `=`)"),
              0u)
        << err;
    EXPECT_NE(err.find("The broken file was preserved as:\n" + (dir() / "settings.toml.bad").string()),
              std::string::npos);
    EXPECT_EQ(g_video_renderer, 1);  // nothing from the file was used
}

TEST_F(SettingsStartupTest, AMissingFileSetsAndReportsNothing) {
    // Recording must start before the run, because writes made earlier are not kept.
    record();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(run_settings(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Only the values every run settles: the pad count of one player, no forced digital pads.
    EXPECT_EQ(names_starting("g_"), (std::vector<std::string>{"g_offline_pad_count", "g_force_digital_pads"}));
    EXPECT_EQ(g_offline_pad_count, 1);
    // With no folder asked for, the writable state goes to the program folder. The launcher's
    // settings path is filled in as well, although no such file exists yet.
    EXPECT_EQ(st_.state_dir.value_or(""), dir().string());
    EXPECT_EQ(g_lnch_settings_path, (dir() / "settings.toml").string());
}

TEST_F(SettingsStartupTest, PadCodesTheHotkeyTestCannotMatchTakeTheDefault) {
    struct Case {
        // The pairs sit on the edges of the accepted ranges: 26 is kept and 27 is not, 100 and 111
        // are kept but 99 and 112 are not, 1000 is refused and 1001 kept. A negative code is
        // refused, and 77 marks a refusal.
        int code, result;
    } cases[] = {{0, 0},     {1, 1},    {26, 26},   {27, 77},     {99, 77}, {100, 100},
                 {111, 111}, {112, 77}, {1000, 77}, {1001, 1001}, {-5, 77}, {5000, 5000}};
    for (const Case &c : cases) EXPECT_EQ(hotkey_pad_code_or_default(c.code, 77), c.result) << c.code;
    write_settings(
        "[hotkeys]\nrewind_pad = 1000\nsave_state_menu_pad = 1001\nfast_forward_pad = 50\n"
        "fast_forward_toggle_pad = -5\n");
    ASSERT_EQ(run_settings(), 0);
    // Every hotkey falls back to its own default: 1000 becomes 1272, 50 becomes 1528 and -5
    // becomes 0. The code 1001 is accepted and passes through.
    EXPECT_EQ(g_hotkey_pad_rewind, 1272);
    EXPECT_EQ(g_hotkey_pad_save_state_menu, 1001);
    EXPECT_EQ(g_hotkey_pad_fast_forward, 1528);
    EXPECT_EQ(g_hotkey_pad_fast_forward_toggle, 0);
}

// The values in force go out to settings.toml and come back as they were: a
// row whose key, snapshot and file layer disagree shows up here.
TEST_F(SettingsStartupTest, TheValuesInForceSurviveTheFile) {
    write_settings(
        "[video]\nrenderer = \"software\"\nsupersampling = 3\nantialiasing = false\n"
        "texture_filtering = \"bilinear\"\nfmv_filter = \"sharp\"\ngeometry_correction = true\n"
        "perspective_texturing = true\ncrt_filter = \"composite\"\nscanlines = true\n"
        "scanline_strength = 0.25\nfast_boot = true\nbios_hle = true\nfullscreen = 2\nrewind = true\n"
        "rewind_depth = 150\nrewind_interval = 4\n[audio]\nfrequency = 48000\nspu_hq = true\n"
        "[hotkeys]\nrewind_pad = 7\nsave_state_menu_pad = 8\nfast_forward_pad = 9\n"
        "fast_forward_toggle_pad = 10\n[launcher]\nskip_launcher = true\n[memcard]\nenable1 = false\n"
        "enable2 = false\n[controller]\nmultitap = false\n[localization]\nlanguage = \"fr\"\n");
    ASSERT_EQ(run_settings(), 0);
    PSXTovrelV4::UserSettings first;
    // Collects the values from the globals and st_ rather than from the parsed file, so a value
    // that was read but not applied is missing from the text.
    settings_table_in_force(st_, first);
    const std::string text = PSXTovrelV4::format_user_settings(first);
    // Spot checks that the file took effect. Without them, two runs that both ignored the file
    // would produce equal texts and pass.
    EXPECT_EQ(g_video_scale, 3);
    EXPECT_EQ(g_hotkey_pad_fast_forward_toggle, 10);
    EXPECT_FALSE(st_.card2_enabled);
    write_settings(text);
    // Both holders of settings, the globals and st_, go back to their initial values, so the
    // second run can get the values from the written file alone.
    frontend_config_reset();
    st_ = StartupState{};
    ASSERT_EQ(run_settings(), 0);
    PSXTovrelV4::UserSettings second;
    settings_table_in_force(st_, second);
    EXPECT_EQ(PSXTovrelV4::format_user_settings(second), text);
}

TEST_F(SettingsStartupTest, VulkanOnlyWhenTheGameOffersIt) {
    write_settings("[video]\nrenderer = \"vulkan\"\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(run_settings(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "psxtovrel: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
              "OpenGL.\n");
    // The refused request ends as OpenGL (1), yet renderer_from_settings is still set: it says
    // that the file named a renderer, not that the request was granted.
    EXPECT_EQ(g_video_renderer, 1);
    EXPECT_TRUE(st_.renderer_from_settings);
    // The file stays the same and this flag alone changes, so the step from 1 to 2 is due to the
    // game's offer.
    st_.offer_vulkan = true;
    ASSERT_EQ(run_settings(), 0);
    EXPECT_EQ(g_video_renderer, 2);
}

TEST_F(SettingsStartupTest, PadCountAndLockedDigitalPads) {
    struct Case {
        int players;
        bool multitap;
        // The player count is limited to 2 without a multitap and to 4 with one, and it does not
        // go below 1. So 3 players without a multitap give 2 pads, 8 with one give 4, and 0 give
        // 1.
        int pads;
    } cases[] = {{4, false, 2}, {4, true, 4}, {3, false, 2}, {2, false, 2}, {8, true, 4}, {0, true, 1}};
    for (const Case &c : cases) {
        st_.players = c.players;
        write_settings(std::string("[controller]\nmultitap = ") + (c.multitap ? "true" : "false") + "\n");
        ASSERT_EQ(run_settings(), 0);
        EXPECT_EQ(g_offline_pad_count, c.pads) << c.players << " players, multitap " << c.multitap;
    }
    // A game that locks digital pads discards the settings' modes.
    st_.lock_mode = true;
    // These are the modes the game has fixed. The file below asks for analog on the first pad and
    // on the multitap, and neither request may get through.
    st_.pad_modes = {2, 2, 2, 2};
    write_settings("[controller]\np1_mode = \"analog\"\nmultitap_analog = true\n");
    ASSERT_EQ(run_settings(), 0);
    EXPECT_EQ(st_.pad_modes[0], 2);
    EXPECT_EQ(g_force_digital_pads, 1);
    EXPECT_EQ(g_lnch_multitap_analog, 0);
}

TEST_F(SettingsStartupTest, MemcardDirIsBesideTheProgramAndMustBeCreatable) {
    CommandLine cl = parse({"--memcard-dir", "saves"});
    testing::internal::CaptureStdout();
    // The relative name "saves" is joined to the folder passed here, not to the current folder,
    // which is why the test passes a bin folder of its own.
    ASSERT_EQ(settings_startup(cl, st_, dir() / "bin"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "psxtovrel: CLI writable-state directory = " + (dir() / "bin" / "saves").string() + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir() / "bin" / "saves"));

    // A plain file in the place of a parent folder makes creation fail for every user, which a
    // test based on permissions would not do for root.
    write_text(dir() / "a_file", "");
    CommandLine blocked = parse({"--memcard-dir", (dir() / "a_file" / "cards").string()});
    testing::internal::CaptureStderr();
    EXPECT_EQ(settings_startup(blocked, st_, dir()), 1);
    // Compares the start of the message only, because the text after the colon comes from the
    // system and differs between platforms.
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("psxtovrel: cannot create --memcard-dir " +
                                                          (dir() / "a_file" / "cards").string() + ": "),
              0u);
}

TEST_F(SettingsStartupTest, GameOptionsFileIsNamedAfterTheGameId) {
    std::string text = head();
    // Puts the id right below the first line of head(), before the text that follows it.
    text.insert(text.find('\n') + 1, "id = \"QKTV_318.62\"\n");
    write_game(text);
    write_text(dir() / "game_options.toml",
               "[[option]]\nname = \"volume\"\naddr = \"80100000\"\nsize = 1\n"
               "[[option]]\nname = \"vibration\"\naddr = \"80100010\"\nsize = 2\nmin = 0\nmax = 1\n");
    // Gives a value for one of the two options. The message below still counts 2 fields, since it
    // counts the definitions and not the saved lines.
    write_text(dir() / "QKTV_318.62.options", "vibration=1\n");
    CommandLine cl = parse({"--game", (dir() / "game.toml").string()});
    testing::internal::CaptureStdout();
    // The order matters: the game file supplies the id that names the options file, so the options
    // step has to come after it.
    ASSERT_EQ(game_config_startup(cl, st_, "psxtovrel"), 0);
    ASSERT_EQ(settings_startup(cl, st_, dir()), 0);
    game_options_startup(st_);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st_.options_path, (dir() / "QKTV_318.62.options").string());
    EXPECT_NE(out.find("psxtovrel: game options persistence armed (2 field(s)) -> " + st_.options_path + "\n"),
              std::string::npos);
    uint32_t value = 0;
    // Options are numbered from 0 in the order of their definitions, so 1 is vibration, and its
    // value comes from the .options file.
    EXPECT_TRUE(game_options_loaded_value(1, &value));
    EXPECT_EQ(value, 1u);
}

}  // namespace
}  // namespace psx_test
