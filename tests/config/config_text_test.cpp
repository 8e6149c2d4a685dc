// Faults in a configuration file's bytes: text that is not UTF-8 never reaches
// the TOML library, oversized files are refused, unreadable settings are left alone.
#include <gtest/gtest.h>

#include <functional>

#include "config/game/bios_profile.h"
#include "config/game/game_config.h"
#include "config/settings/game_options.h"
#include "config/settings/user_settings.h"
#include "config/text/config_text.h"
#include "config/text/toml_prescan.h"
#include "config/text/toml_read.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;
namespace fs = std::filesystem;

namespace psx_test {
namespace {

// Columns count characters, not bytes: in the stray-byte row the second line has `b = '` in
// columns 1 to 5, the two-byte character in column 6, and the fault at 7. A bad sequence is
// reported at its first byte, so the surrogate row points at the lead byte after `x`, column 2.
TEST(ConfigText, FindsTheFirstInvalidUtf8Sequence) {
    struct Case {
        std::string text;
        bool invalid;
        size_t line, column;
    } cases[] = {
        {"plain = 'text'\n", false, 0, 0},
        {"a = '\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80'\n", false, 0, 0},  // 2-, 3- and 4-byte forms
        {"a='\xE2'", true, 1, 4},                                       // cut short
        {"a = 1\nb = '\xC3\xA9\x80'", true, 2, 7},                      // stray continuation byte
        {"\xC0\xAF", true, 1, 1},                                       // overlong '/'
        {"\xE0\x80\xAF", true, 1, 1},                                   // overlong, three bytes
        {"x\xED\xA0\x80", true, 1, 2},                                  // surrogate
        {"\xF4\x90\x80\x80", true, 1, 1},                               // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", true, 1, 1},                           // five-byte form
        {"\xFF", true, 1, 1},
    };
    for (const Case &c : cases) {
        size_t line = 0, column = 0;
        EXPECT_EQ(find_invalid_utf8(c.text, line, column), c.invalid) << c.text;
        // The position is compared only where a fault is expected; the zeros in the valid rows say
        // nothing about what the call leaves in line and column.
        if (c.invalid) {
            EXPECT_EQ(line, c.line) << c.text;
            EXPECT_EQ(column, c.column) << c.text;
        }
    }
}

// A count of zero or less gives an empty string.
std::string repeated(const std::string &part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

// Nesting is counted over arrays, inline tables, header parts and dotted-key
// parts; strings and comments are skipped; integers must fit 64 bits.
TEST(ConfigText, PrescanRefusesDeepNestingAndIntegersBeyond64Bits) {
    // A bracket fault is reported at the opening bracket that goes past the limit. After `a = `
    // the 129th bracket stands at column 4 + 129 = 133; with three characters for each `{b=`, the
    // 129th brace stands at 4 + 128 * 3 + 1 = 389. A header or dotted key that is too deep is
    // reported where it starts.
    const std::string deep = "arrays and tables nested deeper than 128 levels";
    // The range is that of a signed 64-bit integer in each base, so 0x8000000000000000 is refused
    // although it would fit unsigned. The column is that of the number's first character, sign
    // included.
    const std::string range = "integer out of the 64-bit range";
    // A header adds one level for each part and `[[` adds one more, so 128 parts pass in single
    // brackets but fail in double ones. A dotted key adds one level for each part after the first.
    // In the `a.b` rows five levels are therefore open after `c = [`, so 123 more brackets reach
    // 128, and the 124th, at column 21 + 124 = 145, is refused.
    struct Case {
        std::string text;
        std::string fault;  // "" passes
    } cases[] = {
        {"a = " + repeated("[", 128) + repeated("]", 128) + "\n", ""},
        {"a = " + repeated("[", 129) + repeated("]", 129) + "\n", "line 1, column 133: " + deep},
        {"a = " + repeated("{b=", 128) + "1" + repeated("}", 128), ""},
        {"a = " + repeated("{b=", 129) + "1" + repeated("}", 129), "line 1, column 389: " + deep},
        {"[" + repeated("t.", 127) + "t]\n", ""},
        {"x = 1\n[" + repeated("t.", 128) + "t]\n", "line 2, column 1: " + deep},
        {"[[" + repeated("t.", 127) + "t]]\n", "line 1, column 1: " + deep},
        {repeated("k.", 127) + "k = 1\n", ""},
        {repeated("k.", 129) + "k = 1\n", "line 1, column 1: " + deep},
        // A header's depth holds for the keys below it: 100 + 28.
        {"[" + repeated("t.", 99) + "t]\nv = " + repeated("[", 28) + repeated("]", 28), ""},
        {"[" + repeated("t.", 99) + "t]\nv = " + repeated("[", 29) + repeated("]", 29), "line 2, column 33: " + deep},
        {"[" + repeated("t.", 99) + "t]\nv = 1\n[u]\nv = " + repeated("[", 100) + repeated("]", 100), ""},
        {"t = { a.b = [ { c = [" + repeated("[", 123) + repeated("]", 123) + "] } ] }", ""},
        {"t = { a.b = [ { c = [" + repeated("[", 124) + repeated("]", 124) + "] } ] }", "line 1, column 145: " + deep},
        // Brackets in strings, many-line strings and comments are text.
        {"s = \"" + repeated("[", 10000) + "\\\"[\"\n", ""},
        {"s = '''\n" + repeated("{[", 5000) + "'''\nt = \"\"\"a\"\"\"\"\n", ""},
        {"# " + repeated("[", 10000) + "\nx = [ # ]]]]\n 1, ]\n", ""},
        {"[\"quoted.key[\".'x']\nv = 1\n", ""},
        // Integers: the edges of 64 bits in each base; floats, dates and keys pass.
        {"i = 9223372036854775807\nj = -9_223_372_036_854_775_808\n", ""},
        {"i = 9223372036854775808\n", "line 1, column 5: " + range},
        {"a = [1,\n  -9223372036854775809]\n", "line 2, column 3: " + range},
        {"i = 0x7FFF_FFFF_FFFF_FFFF\nj = 0o777777777777777777777\n", ""},
        {"i = 0x8000000000000000\n", "line 1, column 5: " + range},
        {"i = 0o1000000000000000000000\n", "line 1, column 5: " + range},
        {"i = 0b" + repeated("1", 64) + "\n", "line 1, column 5: " + range},
        {"t = { a = 1, b = 99999999999999999999 }\n", "line 1, column 18: " + range},
        {"f = 1e999\nd = 1979-05-27 07:32:00\n99999999999999999999 = 1\n", ""},
        {"\xC3\xA9 = \"\xC3\xA9\"\nx = 99999999999999999999\n", "line 2, column 5: " + range},
        {"\xC3\xA9\xC3\xA9 = 99999999999999999999\n", "line 1, column 6: " + range},
    };
    // The failure message is cut to 160 bytes because some rows hold thousands of brackets.
    for (const Case &c : cases) EXPECT_EQ(toml_prescan(c.text), c.fault) << c.text.substr(0, 160);
}

// googletest wants a single fixture class per suite, so the tests that need files have a suite
// name apart from the plain ConfigText tests.
class ConfigTextFiles : public TempDirTest {};

// The game description and BIOS profile readers throw on a faulty file with this text.
void expect_strict_readers_refuse(const fs::path &path, const std::string &expected) {
    // The lambdas drop the loaded configuration and hold the path by reference, which is enough
    // because they run before this function returns.
    const std::function<void()> strict_readers[] = {[&] { load_game_config(path); }, [&] { load_bios_config(path); }};
    for (const auto &read : strict_readers) {
        try {
            read();
            // FAIL returns from this helper only: the remaining reader is not tried, but the
            // calling test goes on.
            FAIL() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

// Text nested 10,000 deep (20 KB) overflowed the stack inside the library.
TEST_F(ConfigTextFiles, DeepTextIsRefusedByEveryReaderLikeASyntaxError) {
    const fs::path path = dir() / "file.toml";
    // The scan stops at the first bracket past the limit, so the column is 133 here just as it is
    // with 129 brackets.
    write_text(path, "a = " + repeated("[", 10000) + repeated("]", 10000) + "\n");
    const std::string reason = "line 1, column 133: arrays and tables nested deeper than 128 levels";
    expect_strict_readers_refuse(path, "TOML syntax error in " + path.string() + ": " + reason);
    try {
        load_game_options(path);
        FAIL() << "no exception";
    } catch (const ConfigTextError &e) {
        // The reason carries the fault without the path; the strict readers put their own prefix
        // and the path before the same words.
        EXPECT_EQ(e.reason, reason);
    }
    // This loader does not throw for bad text: the caller has to look at parse_error, and error
    // holds the same reason.
    const UserSettings s = load_user_settings(path);
    EXPECT_TRUE(s.parse_error);
    EXPECT_EQ(s.error, reason);
}

// Every reader of a configuration file refuses the bytes with their position.
TEST_F(ConfigTextFiles, InvalidUtf8IsRefusedByEveryReader) {
    const std::string bad = "a='\xE2'";
    const fs::path path = dir() / "file.toml";
    write_text(path, bad);
    try {
        parse_toml_file(path);
        FAIL() << "no exception";
    } catch (const ConfigTextError &e) {
        EXPECT_EQ(e.reason, "invalid UTF-8 at line 1, column 4");
        EXPECT_EQ(std::string(e.what()), path.string() + ": invalid UTF-8 at line 1, column 4");
    }
    expect_strict_readers_refuse(path, "TOML syntax error in " + path.string() + ": invalid UTF-8 at line 1, column 4");
    EXPECT_THROW(load_game_options(path), ConfigTextError);
    const UserSettings s = load_user_settings(path);
    EXPECT_TRUE(s.parse_error);
    // The bytes could be read and were then refused, so this is a parse error without the
    // unreadable flag that an oversized file gets.
    EXPECT_FALSE(s.unreadable);
}

TEST_F(ConfigTextFiles, OversizedFilesAreRefused) {
    const fs::path path = dir() / "big.toml";
    write_text(path, "a = 1\n");
    // One byte past the limit is enough. The exact message checked below shows that the size was
    // the reason, not the zero bytes that resizing appends.
    fs::resize_file(path, CONFIG_FILE_MAX_BYTES + 1);  // sparse: costs no disk
    std::string text;
    // This reader reports the refusal through its return value, while parse_toml_file throws for
    // the same file.
    EXPECT_FALSE(read_text_file(path, text));
    try {
        parse_toml_file(path);
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), path.string() + ": file too large (over 16 MiB)");
    }
    const UserSettings s = load_user_settings(path);
    EXPECT_TRUE(s.parse_error);
    EXPECT_TRUE(s.unreadable);
}

// A settings.toml that cannot be read is reported as such and stays where it is.
TEST_F(ConfigTextFiles, UnreadableSettingsAreLeftAlone) {
    const fs::path as_folder = dir() / "settings.toml";
    fs::create_directory(as_folder);
    // The file inside lets the last check show that the folder's contents were not touched either.
    write_text(as_folder / "inside", "x");
    // The oversized file needs a folder of its own, because the name settings.toml in the first
    // one is already taken by a directory.
    const fs::path too_big = dir() / "other" / "settings.toml";
    fs::create_directory(too_big.parent_path());
    write_text(too_big, "[video]\n");
    fs::resize_file(too_big, CONFIG_FILE_MAX_BYTES + 1);
    for (const fs::path &path : {as_folder, too_big}) {
        const UserSettings s = load_user_settings(path);
        EXPECT_TRUE(s.parse_error && s.unreadable) << path;
        const BrokenSettingsNotice notice = set_aside_broken_settings(path);
        EXPECT_FALSE(notice.preserved);
        // With nothing moved, kept_at is the original path rather than that of a renamed copy.
        EXPECT_EQ(notice.kept_at, path);
        EXPECT_EQ(notice.title, "Settings file unreadable");
        EXPECT_NE(notice.text.find("could not be read"), std::string::npos);
        EXPECT_NE(notice.text.find("left as it is:\n" + path.string()), std::string::npos);
        EXPECT_TRUE(fs::exists(path));
        EXPECT_FALSE(fs::exists(path.string() + ".bad"));
    }
    EXPECT_EQ(read_text(as_folder / "inside"), "x");
}

}  // namespace
}  // namespace psx_test
