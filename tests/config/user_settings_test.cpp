/*
 * Checks how a user's settings.toml is read, repaired and written back. Most tests pass TOML text
 * through load_text, look at a field's value and its set flag, and often format or save the same
 * object to see that a second load agrees. The set flag carries the main rule: a key that is
 * absent or refused leaves it false with the default in place, and an unset key is normally not
 * written. The last tests follow a file that cannot be parsed until it is moved aside, and saves
 * that fail without harming what was there.
 */
#include <gtest/gtest.h>
#include <functional>

#include "config/settings/user_settings.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;
namespace fs = std::filesystem;

namespace psx_test {
namespace {

class UserSettingsTest : public TempDirTest {
protected:
    // Each call overwrites the same settings.toml under dir(), so in a test that also saves to
    // that path, the order of the calls decides which text a later load sees.
    UserSettings load_text(const std::string &text) {
        write_text(dir() / "settings.toml", text);
        return load_user_settings(dir() / "settings.toml");
    }
};

// The writer puts these two lines first, so tests that compare a whole file must prepend them.
// kGolden opens with a newline right after its raw-string bracket, and that newline is the blank
// line between this header and [video].
const char *kHeader =
    "# psxtovrel user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n";

// Every key the writer knows, in its layout: loading and saving this file
// must give it back byte for byte.
const char *kGolden = R"(
[video]
renderer          = "vulkan"
supersampling     = 3
window_width      = 1920
antialiasing      = false
texture_filtering = "bilinear"
fmv_filter        = "sharp"
geometry_correction   = true
perspective_texturing = true
crt_filter        = "composite"
scanlines         = true
scanline_strength = 0.35
auto_skip_fmv     = true
fast_boot         = true
bios_hle          = true
fullscreen        = 2
low_latency_input = false
vsync             = "adaptive"
frame_interpolation = true
frame_interpolation_fps = 120
aspect_ratio      = "16:9"
adaptive_view     = true
rewind            = true
rewind_depth      = 150
rewind_interval   = 8

[audio]
frequency = 48000
spu_hq = true

[hotkeys]
rewind_pad = 1272
save_state_menu_pad = 0
fast_forward_pad = 12
fast_forward_toggle_pad = 2098151

[launcher]
skip_launcher = true

[netplay]
player_name = "Ann \"the\" \\ player\t\u0001"
lobby_url = "wss://lobby.example/ws"

[bios]
path = "/home/u/bios/scph1001.bin"

[disc]
path = "games/disc one.cue"
selected = 2

[memcard]
dir     = "cards"
card1   = "cards/a.mcd"
card2   = "cards/b.mcd"
enable1 = false
enable2 = true

[controller]
p1_device = "keyboard"
p1_mode   = "digital"
p2_device = "pad:1234"
p2_mode   = "analog"
p3_deadzone = 4000
multitap  = false
multitap_analog = true

[localization]
language = "ja"

[tamblor_timing]
mode = "medium"
extra_early = 5
extra_late = 60
)";

// A file that does not exist, an empty path and an empty file all count as valid input:
// parse_error stays false and the defaults apply.
TEST_F(UserSettingsTest, DefaultsAndTheMinimalFile) {
    const UserSettings none = load_user_settings(dir() / "missing.toml");
    EXPECT_FALSE(none.parse_error);
    EXPECT_FALSE(load_user_settings("").parse_error);
    const UserSettings s = load_text("");
    EXPECT_FALSE(s.parse_error);
    // The default is readable through value even though set is false; code that must know whether
    // the user chose something has to look at set.
    EXPECT_FALSE(s.renderer.set);
    EXPECT_EQ(s.renderer.value, 1);
    EXPECT_EQ(s.window_width.value, 1280);
    EXPECT_TRUE(s.antialiasing.value);
    EXPECT_EQ(s.rewind_depth.value, 50);
    EXPECT_EQ(s.rewind_interval.value, 15);
    EXPECT_EQ(s.rewind_pad.value, 1272);
    EXPECT_EQ(s.save_state_menu_pad.value, 2040);
    EXPECT_EQ(s.fast_forward_pad.value, 1528);
    EXPECT_EQ(s.frequency.value, 44100);
    EXPECT_EQ(s.disc_selected.value, 1);
    // The pad arrays count from 0, so index 0 is the p1_ keys and index 4 the p5_ keys. Only the
    // first player starts with a device here; the fifth has none.
    EXPECT_EQ(s.pad_device[0], "keyboard");
    EXPECT_EQ(s.pad_device[4], "none");
    EXPECT_EQ(s.pad_deadzone[2], 3277);
    EXPECT_EQ(s.language.value, "en");
    EXPECT_EQ(s.timing_mode.value, "stock");
    // Unset keys leave no line behind, but the [video] and [audio] headings are written even when
    // they are empty.
    EXPECT_EQ(format_user_settings(s), std::string(kHeader) + "\n[video]\n\n[audio]\n");
}

// The text goes through both directions, so a key the loader drops, or the writer pads or orders
// differently, shows up as a byte difference. A new key in the writer needs its line in kGolden at
// the same place.
TEST_F(UserSettingsTest, GoldenFileRoundTripsByteForByte) {
    const std::string golden = std::string(kHeader) + kGolden;
    const UserSettings s = load_text(golden);
    EXPECT_EQ(s.renderer.value, 2);
    // kGolden is a raw string, so its backslashes reach the TOML parser, which decodes them to a
    // quote, a backslash, a tab and the byte 0x01. The writer must escape all of them again for
    // the final comparison to hold.
    EXPECT_EQ(s.player_name.value, "Ann \"the\" \\ player\t\x01");
    EXPECT_EQ(s.bios_path.value, fs::path("/home/u/bios/scph1001.bin"));
    EXPECT_EQ(s.aspect_ratio.value, std::make_pair(16, 9));
    EXPECT_DOUBLE_EQ(s.scanline_strength.value, 0.35);
    EXPECT_EQ(s.pad_mode[0], 2);
    // The file sets p3_deadzone alone, so index 2 is flagged and index 0 is not. With player 1
    // unset the writer also leaves out the shared deadzone line, which is why kGolden has none.
    EXPECT_TRUE(s.pad_deadzone_set[2]);
    EXPECT_FALSE(s.pad_deadzone_set[0]);
    ASSERT_TRUE(save_user_settings(dir() / "out" / "settings.toml", s));  // creates the folder
    EXPECT_EQ(read_text(dir() / "out" / "settings.toml"), golden);
}

// Bad values meet one of two fates. Some are dropped, leaving set false: window_width 4000, or
// scanline_strength = 1, which is a TOML integer and not a float. Others are kept but moved to a
// legal value with set true: fullscreen 3 becomes 0, disc selected -4 becomes 1, scanline_strength
// 2.5 becomes 1.0. A new setting needs a case for whichever way it takes.
TEST_F(UserSettingsTest, ValuesOutsideTheirRangeAreSkippedOrSnapped) {
    struct Case {
        std::string text;
        // The lambdas take auto &, which deduces to const UserSettings here, so a check can read
        // the settings but not change them. Those for p2_mode also pin precedence: with p2_analog
        // = false and p2_mode = "analog" together, p2_mode wins and gives 1, while p2_analog =
        // false alone gives 2.
        std::function<void(const UserSettings &)> check;
    } cases[] = {
        {"[video]\nrenderer = \"OpenGL\"\n", [](auto &s) { EXPECT_FALSE(s.renderer.set); }},
        {"[video]\nwindow_width = 4000\n", [](auto &s) { EXPECT_FALSE(s.window_width.set); }},
        {"[video]\nwindow_width = 3840\n", [](auto &s) { EXPECT_EQ(s.window_width.value, 3840); }},
        {"[video]\nsupersampling = -1\n", [](auto &s) { EXPECT_FALSE(s.supersampling.set); }},
        {"[video]\nsupersampling = \"2\"\n", [](auto &s) { EXPECT_FALSE(s.supersampling.set); }},
        {"[video]\nfullscreen = true\n", [](auto &s) { EXPECT_TRUE(s.fullscreen.set && s.fullscreen.value == 1); }},
        {"[video]\nfullscreen = 3\n", [](auto &s) { EXPECT_TRUE(s.fullscreen.set && s.fullscreen.value == 0); }},
        {"[video]\nfullscreen = -1\n", [](auto &s) { EXPECT_TRUE(s.fullscreen.set && s.fullscreen.value == 0); }},
        {"[video]\nframe_interpolation_fps = 60\n",
         [](auto &s) { EXPECT_TRUE(!s.frame_interpolation_fps.set && s.frame_interpolation_fps.value == 60); }},
        {"[video]\nscanline_strength = 2.5\n", [](auto &s) { EXPECT_DOUBLE_EQ(s.scanline_strength.value, 1.0); }},
        {"[video]\nscanline_strength = 1\n", [](auto &s) { EXPECT_FALSE(s.scanline_strength.set); }},
        {"[video]\nvsync = \"ON\"\n", [](auto &s) { EXPECT_FALSE(s.vsync.set); }},
        {"[video]\nvsync = \"immediate\"\n", [](auto &s) { EXPECT_EQ(s.vsync.value, 0); }},
        {"[video]\naspect_ratio = \"5:4\"\n", [](auto &s) { EXPECT_FALSE(s.aspect_ratio.set); }},
        {"[audio]\nfrequency = 22050\n", [](auto &s) { EXPECT_FALSE(s.frequency.set); }},
        {"[audio]\nfrequency = 32040\n", [](auto &s) { EXPECT_EQ(s.frequency.value, 32040); }},
        {"[hotkeys]\nrewind_pad = 2098152\n", [](auto &s) { EXPECT_FALSE(s.rewind_pad.set); }},
        {"[netplay]\nplayer_name = \"\"\n", [](auto &s) { EXPECT_FALSE(s.player_name.set); }},
        {"[disc]\nselected = -4\n", [](auto &s) { EXPECT_TRUE(s.disc_selected.set && s.disc_selected.value == 1); }},
        {"[tamblor_timing]\nmode = \"Medium\"\n", [](auto &s) { EXPECT_EQ(s.timing_mode.value, "medium"); }},
        {"[tamblor_timing]\nmode = \"fast\"\n", [](auto &s) { EXPECT_FALSE(s.timing_mode.set); }},
        {"[tamblor_timing]\nextra_late = 61\n", [](auto &s) { EXPECT_FALSE(s.timing_extra_late.set); }},
        {"[controller]\np2_mode = \"HYBRID\"\n", [](auto &s) { EXPECT_EQ(s.pad_mode[1], 1); }},
        {"[controller]\np2_mode = \"joystick\"\n", [](auto &s) { EXPECT_EQ(s.pad_mode[1], 1); }},
        {"[controller]\np2_analog = false\n", [](auto &s) { EXPECT_TRUE(s.pad_mode_set[1] && s.pad_mode[1] == 2); }},
        {"[controller]\np2_analog = false\np2_mode = \"analog\"\n", [](auto &s) { EXPECT_EQ(s.pad_mode[1], 1); }},
        {"[controller]\np1_deadzone = 40000\n", [](auto &s) { EXPECT_FALSE(s.pad_deadzone_set[0]); }},
        // A section name holding a plain value counts as an absent section.
        {"video = 3\n[audio]\nspu_hq = true\n", [](auto &s) { EXPECT_TRUE(s.spu_hq.set && !s.parse_error); }},
    };
    for (const Case &c : cases) {
        // A failure inside a lambda reports only the lambda's own line; the trace adds the TOML
        // text that caused it.
        SCOPED_TRACE(c.text);
        c.check(load_text(c.text));
    }
}

// Both keys go to the nearest allowed step, and a value halfway between two steps takes the lower
// one.
TEST_F(UserSettingsTest, RewindValuesSnapToTheirSteps) {
    // The steps are 50, 100, 150 and 200. 75 is 25 away from both 50 and 100 and falls to 50,
    // while 76 is nearer to 100. Values beyond either end stop at the end, so -3 gives 50 and 500
    // gives 200.
    const std::pair<int, int> depth[] = {{75, 50}, {76, 100}, {125, 100}, {175, 150}, {500, 200}, {-3, 50}};
    for (auto [in, out] : depth)
        EXPECT_EQ(load_text("[video]\nrewind_depth = " + std::to_string(in) + "\n").rewind_depth.value, out) << in;
    // The steps 1, 4, 8, 12 and 15 are unevenly spaced, so the midpoints differ: 6 lies between 4
    // and 8 and goes to 4, 10 goes to 8, but 14 is one away from 15 and two from 12, so it rises
    // to 15.
    const std::pair<int, int> interval[] = {{2, 1},   {3, 4},   {6, 4},   {7, 8},  {10, 8},
                                            {11, 12}, {13, 12}, {14, 15}, {99, 15}};
    for (auto [in, out] : interval)
        EXPECT_EQ(load_text("[video]\nrewind_interval = " + std::to_string(in) + "\n").rewind_interval.value, out)
            << in;
}

TEST_F(UserSettingsTest, SharedDeadzoneFillsPlayersWithoutTheirOwn) {
    UserSettings s = load_text("[controller]\ndeadzone = 5000\n");
    // The shared key also raises each player's own flag, so after loading, the players cannot be
    // told apart from ones with their own keys.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(s.pad_deadzone_set[i] && s.pad_deadzone[i] == 5000);
    const std::string saved = format_user_settings(s);
    // The shared line follows the last player's line and has two spaces before its equals sign. A
    // search for it with both spaces therefore cannot match a p1_ to p5_ line, which has one.
    EXPECT_NE(saved.find("p5_deadzone = 5000\ndeadzone  = 5000\n"), std::string::npos) << saved;
    EXPECT_EQ(format_user_settings(load_text(saved)), saved);

    // A player's own key beats the shared one, whatever the shared value is: player 1 keeps 100
    // and the others take 5000.
    s = load_text("[controller]\np1_deadzone = 100\ndeadzone = 5000\n");
    EXPECT_EQ(s.pad_deadzone[0], 100);
    EXPECT_EQ(s.pad_deadzone[1], 5000);
    // The writer takes the shared line from player 1, so the 5000 that was loaded is replaced by
    // 100 there. The other players keep 5000 only through their own lines.
    EXPECT_NE(format_user_settings(s).find("deadzone  = 100\n"), std::string::npos);
}

// Saving must not hand player 1's dead zone to the other players.
TEST_F(UserSettingsTest, SavedDeadzonesReadBackPerPlayer) {
    const std::string files[] = {
        "[controller]\np1_deadzone = 100\n",
        "[controller]\np2_deadzone = 700\n",
        "[controller]\np1_deadzone = 100\np3_deadzone = 900\ndeadzone = 5000\n",
        "[controller]\ndeadzone = 5000\n",
    };
    for (const std::string &text : files) {
        const UserSettings before = load_text(text);
        // This must be an ASSERT: load_text left the input at the same path, so after a failed
        // save the next load would read that input again and the comparisons below would pass for
        // nothing.
        ASSERT_TRUE(save_user_settings(dir() / "settings.toml", before));
        const UserSettings after = load_user_settings(dir() / "settings.toml");
        // Only the values are compared, not the flags. The saved form of the first file has a
        // p2_deadzone line that its input lacked, so the flags may differ while each player's dead
        // zone is the same.
        EXPECT_EQ(after.pad_deadzone, before.pad_deadzone) << text;
        EXPECT_EQ(format_user_settings(after), format_user_settings(before)) << text;
    }
    // The shared key stays, from player 1's value.
    const std::string saved = format_user_settings(load_text(files[0]));
    // Player 2 never set a dead zone, yet its default of 3277 is written out. Without that line,
    // the shared 100 would fill player 2 on the next load.
    EXPECT_NE(saved.find("p1_deadzone = 100\np2_deadzone = 3277\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("deadzone  = 100\n"), std::string::npos);
    // A shared value with no player's own is written alone.
    UserSettings shared;
    shared.deadzone = {true, 4000};
    EXPECT_EQ(format_user_settings(shared).find("p2_deadzone"), std::string::npos);
}

// Floats are written with a decimal point because the loader refuses an integer for
// scanline_strength; a bare 1 would be lost on the next start. turbo_loads is accepted on load but
// never written back.
TEST_F(UserSettingsTest, FloatsAndTurboLoads) {
    UserSettings s = load_text("[video]\nscanline_strength = 1.0\nturbo_loads = true\n");
    EXPECT_TRUE(s.turbo_loads.set);
    const std::string saved = format_user_settings(s);
    EXPECT_NE(saved.find("scanline_strength = 1.0\n"), std::string::npos);
    EXPECT_EQ(saved.find("turbo_loads"), std::string::npos);
    // set is still true from the load, so changing value alone is enough to have the line written.
    s.scanline_strength.value = 0;
    EXPECT_NE(format_user_settings(s).find("scanline_strength = 0.0\n"), std::string::npos);
}

TEST_F(UserSettingsTest, BrokenFileIsFlaggedAndSetAside) {
    const fs::path path = dir() / "settings.toml";
    const UserSettings s = load_text("[video\nrenderer = \"vulkan\"\n");
    EXPECT_TRUE(s.parse_error);
    EXPECT_FALSE(s.renderer.set);
    // An earlier .bad file must not block the move: the newly broken text replaces it, as the read
    // of the .bad file below shows.
    write_text(dir() / "settings.toml.bad", "older broken file");
    const BrokenSettingsNotice notice = set_aside_broken_settings(path);
    EXPECT_TRUE(notice.preserved);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_text(dir() / "settings.toml.bad"), "[video\nrenderer = \"vulkan\"\n");
    EXPECT_EQ(notice.title, "Settings file ignored");
    EXPECT_EQ(notice.text,
              "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, "
              "BIOS/disc paths, everything).\n\nThe broken file was preserved as:\n" +
                  (dir() / "settings.toml.bad").string() +
                  "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a "
                  "fresh settings.toml will be written).");
    // Nothing to rename: the text says where the file was left.
    const BrokenSettingsNotice again = set_aside_broken_settings(path);
    // The first call already moved the file, so this second one has nothing to rename and must
    // report that instead of claiming a copy was kept.
    EXPECT_FALSE(again.preserved);
    EXPECT_NE(again.text.find("The broken file was left at:\n" + path.string()), std::string::npos);
    // A directory at the path cannot be read: flagged too.
    fs::create_directory(path);
    // An absent path is no error, but one that exists and cannot be read as a file is.
    EXPECT_TRUE(load_user_settings(path).parse_error);
}

// The reason names where the file is broken, for syntax errors and bad
// UTF-8 alike, and goes into the warning's first line.
TEST_F(UserSettingsTest, BrokenFileSaysWhereItIsBroken) {
    const struct {
        const char *text, *error;
    } cases[] = {
        {"[video]\nrenderer = \"software\"\nthis is not toml\n", "line 3, column 5: missing key-value separator `=`"},
        {"[video\nrenderer = 1\n", "line 1, column 1: an invalid key appeared."},
        {"a = 1\n\nb = \"caf\xC3(\"\n", "invalid UTF-8 at line 3, column 9"},
    };
    for (const auto &c : cases) {
        const UserSettings s = load_text(c.text);
        // unreadable stays false, which keeps text that was read but is malformed apart from a
        // file that could not be read.
        EXPECT_TRUE(s.parse_error && !s.unreadable) << c.text;
        EXPECT_EQ(s.error, c.error);
        const BrokenSettingsNotice notice = set_aside_broken_settings(dir() / "settings.toml", s.error);
        // Only the first line is compared, since the rest holds the path. Each pass moves the file
        // aside and the next load_text writes a new one.
        EXPECT_EQ(notice.text.substr(0, notice.text.find('\n')),
                  "settings.toml has a TOML syntax error (" + std::string(c.error) +
                      "), so ALL settings in it were ignored this run (renderer, BIOS/disc paths, everything).");
    }
}

TEST_F(UserSettingsTest, FailedSaveKeepsTheOldFile) {
    // The target's folder is a file: the write cannot happen.
    write_text(dir() / "blocker", "x");
    std::string error;
    EXPECT_FALSE(save_user_settings(dir() / "blocker" / "settings.toml", UserSettings{}, &error));
    // The failure keeps the file's name and the system's reason.
    EXPECT_NE(error.find((dir() / "blocker" / "settings.toml").string()), std::string::npos) << error;
    // This is the system's own wording for ENOTDIR, as the later one is for EISDIR, so both checks
    // depend on the platform's error texts.
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    // A directory in the way of the rename: the old content stays.
    fs::create_directories(dir() / "settings.toml" / "inner");
    // Here the folder is fine but the target itself is a directory holding an entry, so the
    // failure comes at the target and not at its parent.
    EXPECT_FALSE(save_user_settings(dir() / "settings.toml", UserSettings{}, &error));
    EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(dir() / "settings.toml" / "inner"));
}

}  // namespace
}  // namespace psx_test
