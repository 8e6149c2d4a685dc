#include <gtest/gtest.h>

#include <sys/stat.h>

#include "config/text/config_helpers.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;
namespace fs = std::filesystem;

namespace psx_test {
namespace {

class UpsertTest : public TempDirTest {
protected:
    std::string edit(const std::string &before, const char *key = "multitap_analog", bool value = true) {
        write_text(dir() / "game.toml", before);
        EXPECT_TRUE(upsert_game_toml_controller_bool(dir() / "game.toml", key, value));
        return read_text(dir() / "game.toml");
    }
};

TEST_F(UpsertTest, EditsOneLineAndKeepsTheRest) {
    struct Case {
        const char *before;
        const char *after;
    } cases[] = {
        // The key line is replaced, keeping its comment; every other line stays.
        {"# top\n[game]\nname = \"x\"\n\n[controller]\n# pads\nmultitap_analog = false # old\nlock_mode = true\n",
         "# top\n[game]\nname = \"x\"\n\n[controller]\n# pads\nmultitap_analog = true # old\nlock_mode = true\n"},
        {"[controller]\nmultitap_analog = \"a # b\"\t# c\n", "[controller]\nmultitap_analog = true\t# c\n"},
        {"[controller]\nmultitap_analog = 'x'#c\n", "[controller]\nmultitap_analog = true#c\n"},
        // Indented or unspaced key lines are found and written canonically.
        {"[controller]\n   multitap_analog=false\n", "[controller]\nmultitap_analog = true\n"},
        // Any blanks before '=' still make the key line (a second one would be a duplicate key).
        {"[controller]\nmultitap_analog  =\tfalse\n", "[controller]\nmultitap_analog = true\n"},
        // A longer key with the same start is not the key.
        {"[controller]\nmultitap_analog_x = 1\n", "[controller]\nmultitap_analog_x = 1\nmultitap_analog = true\n"},
        // Inserted after the last non-blank body line, before the blank lines.
        {"[controller]\na = 1\nb = 2\n\n\n[video]\nx = 1\n",
         "[controller]\na = 1\nb = 2\nmultitap_analog = true\n\n\n[video]\nx = 1\n"},
        // An empty body: right after the header.
        {"[controller]\n\n[video]\n", "[controller]\nmultitap_analog = true\n\n[video]\n"},
        // A commented-out key line is skipped, but counts as non-blank.
        {"[controller]\n#multitap_analog = false\n",
         "[controller]\n#multitap_analog = false\nmultitap_analog = true\n"},
        // No [controller]: one LF added, an empty line, the header and the key.
        {"[game]\nname = \"x\"", "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
        {"", "\n[controller]\nmultitap_analog = true\n"},
        // No final LF stays without one.
        {"[controller]\nmultitap_analog = false", "[controller]\nmultitap_analog = true"},
        // The file's line ends stay: CR LF ones, also inside a multi-line
        // string, and an added line takes its neighbour's.
        {"[controller]\r\nmultitap_analog = false # mine\r\nx = 1\r\n",
         "[controller]\r\nmultitap_analog = true # mine\r\nx = 1\r\n"},
        {"[game]\r\nnotes = \"\"\"\r\ntwo\r\nlines\"\"\"\r\n[controller]\r\na = 1\r\n\r\n",
         "[game]\r\nnotes = \"\"\"\r\ntwo\r\nlines\"\"\"\r\n[controller]\r\na = 1\r\nmultitap_analog = true\r\n\r\n"},
        {"[controller]\r\na = 1", "[controller]\r\na = 1\r\nmultitap_analog = true"},
        {"[game]\r\nname = \"x\"", "[game]\r\nname = \"x\"\r\n\r\n[controller]\r\nmultitap_analog = true\r\n"},
        {"[game]\nx = 1\r\n[controller]\na = 1\r\n",
         "[game]\nx = 1\r\n[controller]\na = 1\r\nmultitap_analog = true\r\n"},
        // A sub-table ends the body; [controller] may follow its sub-tables.
        {"[controller]\na = 1\n[controller.extra]\nb = 2\n",
         "[controller]\na = 1\nmultitap_analog = true\n[controller.extra]\nb = 2\n"},
        {"[controller.extra]\nb = 2\n", "[controller.extra]\nb = 2\n\n[controller]\nmultitap_analog = true\n"},
        // A dotted key inside another table names that table's own sub-table.
        {"[game]\ncontroller.lock_mode = true\n",
         "[game]\ncontroller.lock_mode = true\n\n[controller]\nmultitap_analog = true\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(edit(c.before), c.after) << c.before;
    EXPECT_EQ(edit("[controller]\nlock_mode = true\n", "lock_mode", false), "[controller]\nlock_mode = false\n");
}

TEST_F(UpsertTest, RefusesWithoutTouchingAnything) {
    EXPECT_FALSE(upsert_game_toml_controller_bool(dir() / "game.toml", "multitap_analog", true));
    EXPECT_FALSE(fs::exists(dir() / "game.toml"));  // a missing file is never created
    write_text(dir() / "game.toml", "[controller]\n");
    EXPECT_FALSE(upsert_game_toml_controller_bool(dir() / "game.toml", nullptr, true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(dir() / "game.toml", "", true));
    EXPECT_EQ(read_text(dir() / "game.toml"), "[controller]\n");
    if (geteuid() != 0) {  // root reads any file
        chmod((dir() / "game.toml").c_str(), 0);
        EXPECT_FALSE(upsert_game_toml_controller_bool(dir() / "game.toml", "multitap_analog", true));
        chmod((dir() / "game.toml").c_str(), 0644);
        EXPECT_EQ(read_text(dir() / "game.toml"), "[controller]\n");
    }
    // Something that exists but is not a readable file is not replaced.
    fs::create_directory(dir() / "dir.toml");
    EXPECT_FALSE(upsert_game_toml_controller_bool(dir() / "dir.toml", "multitap_analog", true));
    EXPECT_TRUE(fs::is_directory(dir() / "dir.toml"));
    // A failed write (folder not writable) leaves the old file.
    fs::create_directory(dir() / "ro");
    write_text(dir() / "ro" / "game.toml", "[controller]\n");
    chmod((dir() / "ro").c_str(), 0555);
    if (geteuid() != 0) {
        EXPECT_FALSE(upsert_game_toml_controller_bool(dir() / "ro" / "game.toml", "multitap_analog", true));
        EXPECT_EQ(read_text(dir() / "ro" / "game.toml"), "[controller]\n");
    }
    chmod((dir() / "ro").c_str(), 0755);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir() / "ro"), fs::directory_iterator()), 1);
}

// Valid files the line edit would corrupt, and files that are not valid TOML:
// refused, byte for byte unchanged.
TEST_F(UpsertTest, RefusesFilesItCannotEditSafely) {
    const char *files[] = {
        "[ controller ]\nmultitap_analog = false\n",
        "[controller]\n\"multitap_analog\" = false\n",
        "[controller]\n'multitap_analog' = false\n",
        "controller = { multitap_analog = false }\n",
        "[[controller]]\nmultitap_analog = false\n",
        "controller.multitap_analog = false\n",
        "controller.lock_mode = true\n[game]\n",
        "[game]\nnotes = '''\n[controller]\n'''\n",
        "[game]\nnotes = \"\"\"\n[controller]\nmultitap_analog = false\n\"\"\"\n[controller]\n",
        "controller = 3\n",
        // The value goes on past its line: replacing the line would break it.
        "[controller]\nmultitap_analog = [\n  false,\n]\n",
        "[controller]\nmultitap_analog = \"\"\"\nfalse\"\"\"\n",
        // Not TOML to begin with: a duplicate table, a syntax error, bad UTF-8.
        "[controller]\na = 1\n[controller]\nmultitap_analog = false\n",
        "[controller\nmultitap_analog = false\n",
        "[controller]\nname = '\xE2'\n",
    };
    for (const char *text : files) {
        write_text(dir() / "game.toml", text);
        EXPECT_FALSE(upsert_game_toml_controller_bool(dir() / "game.toml", "multitap_analog", true)) << text;
        EXPECT_EQ(read_text(dir() / "game.toml"), text);
    }
    // A key that is not a bare key would make a line of another meaning.
    write_text(dir() / "game.toml", "[controller]\n");
    for (const char *key : {"a.b", "a b", "a=b"})
        EXPECT_FALSE(upsert_game_toml_controller_bool(dir() / "game.toml", key, true)) << key;
    EXPECT_EQ(read_text(dir() / "game.toml"), "[controller]\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST(PadModeTest, Words) {
    EXPECT_EQ(pad_mode_from_string("DIGITAL", 1), 2);
    EXPECT_EQ(pad_mode_from_string("Analog", 2), 1);
    EXPECT_EQ(pad_mode_from_string("joystick", 7), 7);
    EXPECT_THROW(pad_mode_from_string("Hybrid", 1), std::runtime_error);
    EXPECT_EQ(pad_mode_from_settings_string("Hybrid", 2), 1);
    EXPECT_EQ(pad_mode_from_settings_string("digital", 1), 2);
    EXPECT_EQ(pad_mode_from_settings_string("", 2), 2);
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    EXPECT_STREQ(pad_mode_to_string(1), "analog");
    EXPECT_STREQ(pad_mode_to_string(0), "analog");
}

TEST(AspectRatioTest, AcceptedAndRejected) {
    struct Case {
        const char *text;
        int w, h;
    } ok[] = {{"4:3", 4, 3}, {"16:9", 16, 9}, {"21:9", 21, 9}, {"32:9", 32, 9}, {" 16:9", 16, 9}, {"16:+9", 16, 9}};
    for (const Case &c : ok) {
        int w = 0, h = 0;
        EXPECT_TRUE(parse_aspect_ratio(c.text, w, h)) << c.text;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    for (const char *bad :
         {"5:4", "33:9", "100:75", "0:1", "16:", ":9", "16:9:1", "16x9", "16:9 ", "", "-16:9", "99999999999:9"}) {
        int w = -7, h = -7;
        EXPECT_FALSE(parse_aspect_ratio(bad, w, h)) << bad;
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -7);
    }
}

class ProjectRootTest : public TempDirTest {};

TEST_F(ProjectRootTest, FindsTheNearestMarkerWithinEightLevels) {
    fs::path deep = dir();
    for (int i = 0; i < 8; ++i) deep /= "d" + std::to_string(i);
    fs::create_directories(deep);
    // The marker in the file's eighth ancestor is out of reach.
    fs::create_directory(dir() / ".git");
    EXPECT_EQ(find_project_root(deep / "game.toml"), deep);
    EXPECT_EQ(find_project_root(deep / "x" / "game.toml"), deep / "x");
    // The seventh ancestor is still searched.
    write_text(dir() / "d0" / "CMakeLists.txt", "");
    EXPECT_EQ(find_project_root(deep / "game.toml"), dir() / "d0");
    write_text(deep / ".gitignore", "");
    EXPECT_EQ(find_project_root(deep / "game.toml"), deep);
}

}  // namespace
}  // namespace psx_test
