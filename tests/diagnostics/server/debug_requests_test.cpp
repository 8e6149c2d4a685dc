// The debug server's request readers, answer helpers, trace-range parser,
// output-path confinement and command table (no sockets).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <set>
#include <string>

#include "diagnostics/commands/debug_ring_walk.h"
#include "diagnostics/server/debug_commands.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_paths.h"
#include "diagnostics/server/debug_server.h"
#include "tests/support/debug_answer.h"
#include "tests/support/temp_dir.h"

namespace {

// Calls the server's text layer directly, mostly through tables of request lines and expected
// results. The reader tests pass raw lines to the key search, the escaper and the range parser.
// The command tests go through debug_server_run_request, which takes a line to its name, its row
// and its handler and returns the answer as text. The command table is shared by the whole
// process, so a test that borrows a row keeps the old handler and puts it back. The path tests
// write real files inside a temporary working directory.
TEST(DebugJson, IntegersByPlainKeySearch) {
    struct Case {
        const char *line, *key;
        int32_t expect;
    } cases[] = {
        {R"({"cmd":"x","n":"12"})", "n", 12},
        {R"({"n":"x12"})", "n", -1},
        {R"({"n":010})", "n", 8},
        {R"({"n":0x1F})", "n", 31},
        {R"({"n" :  -5})", "n", -5},
        {R"({"n":99999999999})", "n", INT32_MAX},
        {R"({"n":-99999999999})", "n", INT32_MIN},
        {R"({"id":7,"cmd":"frame"})", "id", 7},
        {R"({"other":"n","n":3})", "other", -1},
        {R"({"m":1})", "n", -1},
        {R"({"x":"n","n":4})", "n", -1},  // the first "n" is a string value: no number follows it
    };
    // The last argument is the fallback, so -1 here means that no number was found. The prefix
    // picks the base: 010 is octal and gives 8, 0x1F gives 31. Values too large for 32 bits stop
    // at INT32_MAX or INT32_MIN instead of wrapping, and a number in quotes is read like a bare
    // one.
    for (const Case &c : cases) EXPECT_EQ(c.expect, json_get_int(c.line, c.key, -1)) << c.line;
}

// A quoted address comes back as written and is later read as hexadecimal, while a bare JSON
// number is decimal and is first turned into hex text. So "1000" and 4096 both end up as address
// 0x1000. 2147483648 lies above INT32_MAX and must still come out as 0x80000000, not as a clamped
// value.
TEST(DebugJson, TextsAndTheirAddressRule) {
    struct Case {
        const char *line;
        // Counts the terminating zero too: a cap of 4 keeps "abc" of "abcdefgh".
        std::size_t cap;
        const char *expect;  // null: absent
    } cases[] = {
        {R"({"addr":"1000"})", 32, "1000"},
        {R"({"addr":4096})", 32, "0x1000"},
        {R"({"addr":"8001F000"})", 32, "8001F000"},
        {R"({"addr":2147483648})", 32, "0x80000000"},
        {R"({"addr":"a\"b"})", 32, "a\\"},
        {R"({"addr":,"x":1})", 32, ""},
        {R"({"addr":save})", 32, "save"},
        {R"({"addr":"abcdefgh"})", 4, "abc"},
        {R"({"x":1})", 32, nullptr},
    };
    // Escapes are not decoded: the copy ends at the next quote, even one after a backslash, so
    // a\"b yields the letter and the backslash. A key with nothing after its colon gives empty
    // text, which differs from the null of a missing key.
    for (const Case &c : cases) {
        char out[64];
        const char *got = json_get_str(c.line, "addr", out, c.cap);
        if (!c.expect) {
            EXPECT_EQ(nullptr, got) << c.line;
            continue;
        }
        ASSERT_NE(nullptr, got) << c.line;
        EXPECT_STREQ(c.expect, got) << c.line;
    }
    // The text is read as hexadecimal with or without a prefix, and the prefix may be 0x or 0X.
    EXPECT_EQ(0x1000u, json_hex_text("1000"));
    EXPECT_EQ(0x1000u, json_hex_text("0x1000"));
    EXPECT_EQ(0x8001F000u, json_hex_text("0X8001F000"));
}

// An escape is written whole or the text ends before it, so a cut answer never holds half an
// escape. The longest result is 1,023 characters plus the terminator: 1,017 plain characters and a
// six-character escape make exactly 1,023, while 1,018 would need 1,024 and stop at 1,018.
TEST(DebugJson, EscapeFillsExactly1024Bytes) {
    char out[kJsonEscapeSize];
    // A null text gives an empty string, so the buffer is terminated in that case too.
    json_escape_string(out, nullptr);
    EXPECT_STREQ("", out);
    json_escape_string(out, "a\"b\\c\n\x01\xC3\xA9");
    EXPECT_STREQ("a\\\"b\\\\c\\u000A\\u0001\xC3\xA9", out);
    struct Case {
        // Number of plain characters put before the tail, which is also the offset where the
        // tail's escape would start.
        std::size_t prefix;
        char tail;
        std::size_t expect_len;
    } cases[] = {
        {1023, 'x', 1023},     // 1,024 plain characters: 1,023 kept
        {1021, '"', 1023},     // a two-character escape at 1,021 fits
        {1022, '"', 1022},     // one at 1,022 does not
        {1017, '\x02', 1023},  // a six-character escape ending at 1,022 fits
        {1018, '\x02', 1018},  // one that would end at 1,023 does not
    };
    for (const Case &c : cases) {
        std::string text(c.prefix, 'a');
        text += c.tail;
        json_escape_string(out, text.c_str());
        EXPECT_EQ(c.expect_len, std::strlen(out)) << c.prefix;
    }
}

TEST(DebugJson, WordArrays) {
    char buf[48];
    std::size_t pos = 0;
    const uint32_t words[] = {1, 0xDEADBEEF, 3, 4};
    // The opening bracket and three words with two commas take 1 + 12 + 13 + 13 = 39 of the 48
    // bytes. That leaves 9, less than the 16 a further word needs, so the fourth is dropped and
    // the bracket closes the array at 40. The position must match the text, because callers go on
    // appending from there.
    append_word_array(buf, sizeof buf, &pos, words, 4);
    EXPECT_STREQ(R"(["0x00000001","0xDEADBEEF","0x00000003"])", buf) << "words only while 16 bytes stay free";
    EXPECT_EQ(std::strlen(buf), pos);
}

// The result is the number of ranges, -1 for text that does not parse and -2 when there are more
// ranges than the array holds. Bounds come back normalised: 0x80001000 becomes 0x1000, while
// 0x1F801800 stays as it is. Blanks are allowed around numbers and separators.
TEST(DebugJson, TraceRanges) {
    DebugTraceRange r[4];
    EXPECT_EQ(2, psx_debug_parse_trace_ranges("0x80001000,0x80002000; 0x1F801800 , 0x1F801804", r, 4));
    EXPECT_EQ(0x1000u, r[0].lo);
    EXPECT_EQ(0x2000u, r[0].hi);
    EXPECT_EQ(0x1F801800u, r[1].lo);
    EXPECT_EQ(0x1F801804u, r[1].hi);
    struct Case {
        const char *text;
        int capacity, expect;
    } cases[] = {
        {"", 4, 0},         {"  \t", 4, 0},      {"0x10,0x10", 4, -1}, {"0x20,0x10", 4, -1},
        {"-1,5", 4, -1},    {"1,-5", 4, -1},     {"1;2", 4, -1},       {"1,2;", 4, -1},
        {"1,2;3,4", 1, -2}, {"1,2 x", 4, -1},    {"1 , 2", 4, 1},      {"0x100000000,0x100000001", 4, -1},
        {"010,0x20", 4, 1}, {"1,2;;3,4", 4, -1},
    };
    // Blank text is a valid empty list and gives 0. A range must have its low bound below its high
    // bound, so 0x10,0x10 is refused like a reversed pair. A trailing or doubled semicolon, a sign
    // and a value above 32 bits also make the whole text invalid, not just one range.
    for (const Case &c : cases) EXPECT_EQ(c.expect, psx_debug_parse_trace_ranges(c.text, r, c.capacity)) << c.text;
    // A null text, a null array and a negative capacity each give -1, the same result as malformed
    // text.
    EXPECT_EQ(-1, psx_debug_parse_trace_ranges(nullptr, r, 4));
    EXPECT_EQ(-1, psx_debug_parse_trace_ranges("1,2", nullptr, 4));
    EXPECT_EQ(-1, psx_debug_parse_trace_ranges("1,2", r, -1));
}

TEST(DebugCommandTable, Holds298RowsInOrder) {
    int rows = 0;
    std::set<std::string> names;
    // The table ends with a row whose name is null. Names go into a set while rows are counted, so
    // a duplicated name would leave the set smaller than the count.
    for (const DebugServerCommand *c = s_commands; c->name; c++, rows++) names.insert(c->name);
    EXPECT_EQ(kDebugCommandCount, rows);
    EXPECT_EQ(298u, names.size()) << "no name twice";
    // These fixed positions pin the order, so a row inserted or moved ahead of them shows up here
    // even when the total still fits.
    EXPECT_STREQ("phase_profile", s_commands[0].name);
    EXPECT_STREQ("ping", s_commands[9].name);
    EXPECT_STREQ("overlay_rescan", s_commands[297].name);
    // Two names may share one handler: read_ram and dump_ram are the same command.
    EXPECT_EQ(debug_server_find("read_ram")->handler, debug_server_find("dump_ram")->handler);
    EXPECT_EQ(nullptr, debug_server_find("Ping")) << "exact, case-sensitive";
    // Registering replaces the handler of an existing row; it does not add a row, so an unknown
    // name returns false.
    EXPECT_FALSE(debug_server_register("no_such_row", nullptr));
}

// The name is found wherever "cmd" stands in the object. A line that is no JSON object is taken as
// the name itself, with blanks, tabs and carriage returns at its end removed.
TEST(DebugCommandTable, RequestNames) {
    struct Case {
        const char *line, *name;
    } cases[] = {
        {R"({"id":1,"cmd":"frame"})", "frame"},
        {R"({"cmd":"frame","id":1})", "frame"},
        {"ping", "ping"},
        {"ping \r", "ping"},
        {"frame\t", "frame"},
    };
    for (const Case &c : cases) {
        char name[64];
        debug_request_name(c.line, name);
        EXPECT_STREQ(c.name, name) << c.line;
    }
    char name[64];
    // The name buffer holds 64 bytes, so a name of 100 characters is cut to 63 and the terminator.
    std::string long_line(100, 'z');
    debug_request_name(long_line.c_str(), name);
    EXPECT_EQ(63u, std::strlen(name));
}

TEST(DebugCommandTable, AnswersUnknownNotBuiltAndEmpty) {
    // The id is echoed whether it stands before or after the command, and is 0 when the line has
    // none.
    EXPECT_EQ("{\"id\":7,\"ok\":false,\"error\":\"unknown command\"}\n",
              debug_server_run_request(R"({"cmd":"no_such","id":7})"));
    EXPECT_EQ("{\"id\":7,\"ok\":false,\"error\":\"unknown command\"}\n",
              debug_server_run_request(R"({"id":7,"cmd":"no_such"})"));
    EXPECT_EQ("{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n", debug_server_run_request("garbage"));
    // Kept before the row is emptied, since the table has no other copy to restore from and later
    // tests use the same row.
    const DebugCommandHandler built = debug_server_find("phase_profile")->handler;
    debug_server_register("phase_profile", nullptr);  // a row without its handler
    EXPECT_EQ("{\"id\":3,\"ok\":false,\"error\":\"not built\"}\n",
              debug_server_run_request(R"({"cmd":"phase_profile","id":3})"));
    debug_server_register("phase_profile", built);
    // An empty line gets no answer at all, not an error, and a command that sends nothing gives an
    // empty text as well.
    EXPECT_EQ("", debug_server_run_request(""));
    EXPECT_EQ("", debug_server_run_request(R"({"cmd":"synth_recurse"})"));
    // Text sent while no command runs has no answer to join. The empty request afterwards shows
    // that it was not held back and put into the next one.
    debug_server_send_line("outside any command");  // dropped
    debug_server_send_fmt("%d", 5);
    EXPECT_EQ("", debug_server_run_request(""));
}

// A ring dump sizes its text by a share per entry. Entries longer than their
// share (drive trace records with a long run's counts) must still leave room
// for the close, or the answer ends without it and does not parse.
std::size_t g_walk_entry_length = 0;
// Stands in for a ring dump. It writes only the opening, so the array's end and the emitted count
// come out of debug_walk_entries. The text is opened with 64 * 360 + 256 = 23,296 bytes and the
// walk is given 22,896, which leaves 400 bytes between the two figures.
void dump_long_entries(int32_t id, const char *) {
    constexpr int kCount = 64;
    constexpr std::size_t kShare = 360;
    DebugText t;
    if (!debug_text_open(&t, kCount * kShare + 256)) return;
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"entries\":[", id);
    const std::string body(g_walk_entry_length, 'x');
    // One entry serves for each index the walk asks for, because this test is about lengths and
    // not contents. It must outlive the walk, which hands out its address.
    const int entry = 0;
    debug_walk_entries(
        &t, 1000, false, kCount, kCount * kShare - 144, [&](uint64_t) { return &entry; },
        [&](const int &, const char *sep) {
            debug_text_add(&t, "%s\"%s\"", sep, body.c_str());
            return true;
        });
}

TEST(DebugRingWalk, AnswersParseWhateverTheEntriesLength) {
    const DebugCommandHandler built = debug_server_find("phase_profile")->handler;
    debug_server_register("phase_profile", dump_long_entries);
    // Runs up to twice the 360-byte share, so the lengths cross both the point where 64 entries
    // stop fitting and the one where a single entry outgrows its share.
    for (g_walk_entry_length = 1; g_walk_entry_length <= 720; g_walk_entry_length++) {
        SCOPED_TRACE(g_walk_entry_length);
        const psx_test::Json answer =
            psx_test::Json::parse(debug_server_run_request(R"({"cmd":"phase_profile","id":4})"), nullptr, false);
        // Parsing was told not to throw, so broken text comes back as a discarded value. Its
        // fields must not be read, hence the assertion before them.
        ASSERT_FALSE(answer.is_discarded());
        ASSERT_GT(answer["emitted"].get<int>(), 0);
        EXPECT_EQ(answer["entries"].size(), answer["emitted"].get<std::size_t>());
        // At 300 characters an entry takes 303 with its quotes and comma, and 64 of them need
        // 19,392 bytes, well under the 22,896 given to the walk.
        if (g_walk_entry_length <= 300) {
            EXPECT_EQ(answer["emitted"], 64) << "all fit";
        }
    }
    debug_server_register("phase_profile", built);
}

// The working folder of the output writer is the process's current directory, so each test moves
// into its own temporary directory.
class DebugPaths : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir());
    }
    void TearDown() override {
        // Leaves the temporary directory before the base class tears down, so the process does not
        // stand in a directory that is being removed.
        std::filesystem::current_path(old_);
        TempDirTest::TearDown();
    }
    std::filesystem::path old_;
};

TEST_F(DebugPaths, OnlyOneFileNameInItsFolder) {
    std::string path, why;
    ASSERT_TRUE(debug_write_output("event_ring.json", DebugOutputFolder::Working, "{}", &path, &why)) << why;
    // The reported path is relative to the working directory, with the folder in front for
    // screenshots.
    EXPECT_EQ("event_ring.json", path);
    ASSERT_TRUE(debug_write_output("shot.png", DebugOutputFolder::Screenshots, "png", &path, &why)) << why;
    EXPECT_EQ("screenshots/shot.png", path);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir() / "screenshots" / "shot.png"));
    // One plain file name is the rule: empty text, the two dot names, absolute paths and
    // separators of either kind are refused, each with a reason in why.
    for (const char *bad : {"..", ".", "", "../x.json", "/tmp/x.json", "a/b.json", "a\\b.json"}) {
        EXPECT_FALSE(debug_write_output(bad, DebugOutputFolder::Working, "x", &path, &why)) << bad;
        EXPECT_FALSE(why.empty());
    }
    // The link points to a file that does not exist yet. A writer that followed it would create
    // that file, which the check after the refusal would find.
    std::filesystem::create_symlink(dir() / "elsewhere.json", dir() / "link.json");
    EXPECT_FALSE(debug_write_output("link.json", DebugOutputFolder::Working, "x", &path, &why));
    EXPECT_FALSE(std::filesystem::exists(dir() / "elsewhere.json")) << "nothing written through the link";
    std::filesystem::remove(dir() / "link.json");
    // The earlier screenshot created this folder, so it has to go before a link can take its name.
    // The next write then checks that the folder itself may not be a link, even when the file name
    // is fine.
    std::filesystem::remove_all(dir() / "screenshots");
    std::filesystem::create_directory(dir() / "real");
    std::filesystem::create_directory_symlink(dir() / "real", dir() / "screenshots");
    EXPECT_FALSE(debug_write_output("a.png", DebugOutputFolder::Screenshots, "x", &path, &why));
    EXPECT_TRUE(std::filesystem::is_empty(dir() / "real"));
    // Counts the top level only. The screenshot went with its folder and link.json was removed,
    // which leaves the one accepted file.
    size_t files = 0;
    for (auto &e : std::filesystem::directory_iterator(dir())) files += e.is_regular_file();
    EXPECT_EQ(1u, files) << "only event_ring.json: refused writes leave nothing";
}

}  // namespace
