/*
 * Checks the loader that turns the [[option]] entries of game_options.toml into a list of
 * GameOption. Each test writes a small file through load_text and then compares the entries, the
 * message caught by error_of, or the type of the exception. A missing file is a normal case and
 * gives an empty list, while a faulty entry makes the whole load throw.
 */
#include <gtest/gtest.h>

#include <toml.hpp>

#include "config/settings/game_options.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;

namespace psx_test {
namespace {

class GameOptionsTest : public TempDirTest {
protected:
    std::vector<GameOption> load_text(const std::string &text) {
        write_text(dir() / "game_options.toml", text);
        return load_game_options(dir() / "game_options.toml");
    }
    // Only std::runtime_error is turned into text; errors of other types pass through, so tests
    // for those use EXPECT_THROW on load_text.
    std::string error_of(const std::string &text) {
        try {
            load_text(text);
        } catch (const std::runtime_error &e) {
            return e.what();
        }
        return "(loaded)";
    }
};

TEST_F(GameOptionsTest, EntriesLoadInFileOrder) {
    // This must run before the first load_text, which creates the file.
    EXPECT_TRUE(load_game_options(dir() / "game_options.toml").empty());
    EXPECT_TRUE(load_game_options("").empty());
    EXPECT_TRUE(load_text("title = \"x\"\n").empty());
    const auto options = load_text(R"(
[[option]]
name = "sound"
addr = "0x800A0000"
size = 1
init_store_pc = "80012340"
max = 3
extra = "ignored"

[[option]]
name = "sound"
addr = "800A0002"
size = 2
min = 5

[[option]]
name = "level"
addr = "800A0004"
size = 2
min = 2
max = 2
)");
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].name, "sound");
    EXPECT_EQ(options[0].addr, 0x800A0000u);
    EXPECT_EQ(options[0].size, 1);
    EXPECT_EQ(options[0].init_store_pc, 0x80012340u);
    EXPECT_TRUE(options[0].has_range);
    // max alone is enough to set a range, and min then starts at 0.
    EXPECT_EQ(options[0].min, 0);
    EXPECT_EQ(options[0].max, 3);
    EXPECT_EQ(options[1].name, "sound");  // names need not be unique
    EXPECT_FALSE(options[1].has_range);
    EXPECT_EQ(options[1].min, 0);  // min alone is not read
    EXPECT_EQ(options[1].init_store_pc, 0u);
    EXPECT_TRUE(options[2].has_range);
    // A range of a single value is valid; only max below min is refused.
    EXPECT_EQ(options[2].min, 2);
}

TEST_F(GameOptionsTest, BadEntriesGiveTheirMessages) {
    EXPECT_EQ(error_of("[[option]]\nname = \"a\"\naddr = \"0\"\nsize = 4\n"),
              "game_options [[option]] 'a' size must be 1 or 2: 4");
    EXPECT_EQ(error_of("[[option]]\nname = \"a\"\naddr = \"0\"\nsize = 1\nmin = 2\nmax = 1\n"),
              "game_options 'a' max (1) < min (2)");
    EXPECT_EQ(error_of("[[option]]\nname = \"a\"\naddr = \"nope\"\nsize = 1\n"),
              "config field 'game_options [[option]] 'a' addr': expected hex string, got 'nope' (stoul)");
    EXPECT_EQ(error_of("[[option]]\nname = \"a\"\naddr = \"0\"\nsize = 1\ninit_store_pc = \"g\"\n"),
              "config field 'game_options 'a' init_store_pc': expected hex string, got 'g' (stoul)");
    EXPECT_THROW(load_text("[[option]]\nname = \"a\"\naddr = \"0\"\n"), std::out_of_range);
    EXPECT_THROW(load_text("option = 3\n"), toml::type_error);
    EXPECT_THROW(load_text("option = [1]\n"), toml::type_error);
    // As in game.toml, addresses must be strings, so a bare 0 is a type error.
    EXPECT_THROW(load_text("[[option]]\nname = \"a\"\naddr = 0\nsize = 1\n"), toml::type_error);
    // The library's own syntax error comes through here, whereas load_game_config turns it into a
    // std::runtime_error that names the file.
    EXPECT_THROW(load_text("[[option\n"), toml::syntax_error);
}

}  // namespace
}  // namespace psx_test
