// The Shift-JIS codec: the string reader's limits, the capture filter, the key
// hash, and both encoders (checked against Python's cp932 codec).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mods/xlate/sj_codec.h"
#include "tests/mods/xlate_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 2 MiB of guest RAM filled with a byte that ends no string.
struct Ram {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x200000, 0x01);
    void put(uint32_t address, const Bytes &b) {
        // The mask folds an address into the 2 MiB array: 0x80001000 lands at 0x1000, and bytes
        // past the end wrap to the start.
        for (size_t i = 0; i < b.size(); ++i) bytes[(address + i) & 0x1FFFFF] = b[i];
    }
    // When the read is refused, out keeps its former content, so callers look at it only after a
    // true result.
    bool read(uint32_t address, Bytes &out, Term &term) {
        uint8_t buf[SJ_RECORD_MAX];
        uint32_t n = 0;
        if (!sj_read_record(bytes.data(), address, buf, n, term)) return false;
        out.assign(buf, buf + n);
        return true;
    }
};

Bytes transcode(const std::string &s) {
    Bytes out;
    sj_transcode(s, out);
    return out;
}

}  // namespace

TEST(SjCodec, ReadRecordNeedsTwoPairsOrThreeCharacters) {
    struct Case {
        const char *what;
        Bytes bytes;
        bool ok;
        size_t length;
        Term term;
    };
    // Either two pairs or three characters are enough. 82 A0 82 A2 passes with two pairs, while 82
    // A0 'a' has one pair and only two characters and fails. A single FF is kept as a byte of the
    // string, giving length 5 in its case; only FF FF terminates.
    const std::vector<Case> cases = {
        {"two ASCII letters", {'a', 'b', 0}, false, 0, Term::nul},
        {"three ASCII letters", {'a', 'b', 'c', 0}, true, 3, Term::nul},
        {"two pairs before FF FF", {0x82, 0xA0, 0x82, 0xA2, 0xFF, 0xFF}, true, 4, Term::ffff},
        {"one pair and a letter", {0x82, 0xA0, 'a', 0}, false, 0, Term::nul},
        {"lone FF goes on", {0x82, 0xA0, 0xFF, 0x82, 0xA2, 0}, true, 5, Term::nul},
        {"half-width katakana", {0xB1, 0xB2, 0xB3, 0}, true, 3, Term::nul},
        {"line feed and control bytes do not count", {'a', 0x0A, 0x05, 'b', 0}, false, 0, Term::nul},
        {"lead byte without trail is one byte", {'a', 0x82, 0x20, 'b', 0}, true, 4, Term::nul},
        {"first byte not text", {0x80, 'a', 'b', 'c', 0}, false, 0, Term::nul},
    };
    for (const Case &c : cases) {
        Ram ram;
        ram.put(0x80001000, c.bytes);
        Bytes got;
        Term term = Term::none;
        EXPECT_EQ(ram.read(0x80001000, got, term), c.ok) << c.what;
        // For refused strings the length and term in the table are fillers and are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(got, Bytes(c.bytes.begin(), c.bytes.begin() + c.length)) << c.what;
        EXPECT_EQ(term, c.term) << c.what;
    }
}

TEST(SjCodec, ReadRecordLimitsAndTheEndOfTheWindow) {
    Ram ram;
    Bytes got;
    Term term;
    ram.put(0x80010000, Bytes(511, 'x'));
    ram.put(0x80010000 + 511, {0});
    ASSERT_TRUE(ram.read(0x80010000, got, term));
    EXPECT_EQ(got.size(), 511u);
    // Overwrites the old terminator, which moves the zero to offset 512, one byte too far.
    ram.put(0x80010000 + 511, {'x', 0});
    EXPECT_FALSE(ram.read(0x80010000, got, term)) << "512 bytes before the terminator";

    // A pair that ends at the 511th byte is read; one past it fails, and
    // nothing lands beyond the 512-byte buffer (the pair at 511 wrote out[512]).
    for (const uint32_t singles : {509u, 510u, 511u}) {
        Ram mixed;
        mixed.put(0x80010000, Bytes(singles, 'x'));
        mixed.put(0x80010000 + singles, {0x82, 0xA0, 0});
        uint8_t buf[SJ_RECORD_MAX + 16];
        // The 16 extra bytes hold a known pattern, so a write beyond the record limit shows up as
        // a changed byte.
        std::memset(buf, 0xEE, sizeof buf);
        uint32_t n = 0;
        const bool ok = sj_read_record(mixed.bytes.data(), 0x80010000, buf, n, term);
        EXPECT_EQ(ok, singles == 509u) << singles;
        if (ok) {
            EXPECT_EQ(n, 511u);
        }
        for (size_t i = SJ_RECORD_MAX; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xEE) << singles << " byte " << i;
    }

    // The last byte of the window at 0x007FFFFF (RAM's fourth mirror) ends the string.
    ram.put(0x007FFFFC, {'a', 'b', 'c', 'd'});
    ram.put(0, {'e'});  // what follows in RAM, out of the window here
    ASSERT_TRUE(ram.read(0x007FFFFC, got, term));
    EXPECT_EQ(got, (Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(term, Term::nul);
    EXPECT_FALSE(ram.read(0x1F800000, got, term)) << "the scratchpad is not in the window";
}

TEST(SjCodec, CaptureWorthinessAndKeyHash) {
    const Bytes kana = {0x83, 0x41, 0x83, 0x43};  // two katakana pairs
    struct Case {
        const char *what;
        Bytes bytes;
        bool worthy;
    };
    // The ASCII cases mark the limit: four kana bytes against four ASCII bytes pass, against five
    // they fail. Kana alone do not decide it either, as two katakana pairs next to two pairs with
    // lead bytes 85 and 86 are refused.
    const std::vector<Case> cases = {
        {"three bytes", {0x83, 0x41, 0x83}, false},
        {"two katakana", kana, true},
        {"hiragana row of 82", {0x82, 0xA0, 0x82, 0xA2}, true},
        {"punctuation pairs are not kana", {0x81, 0x40, 0x81, 0x49}, false},
        {"kana with as many ASCII bytes", {0x83, 0x41, 0x83, 0x43, 'a', 'b', 'c', 'd'}, true},
        {"kana with more ASCII bytes", {0x83, 0x41, 0x83, 0x43, 'a', 'b', 'c', 'd', 'e'}, false},
        {"non-Japanese lead bytes", {0x83, 0x41, 0x83, 0x43, 0x85, 0x40, 0x86, 0x40}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sj_capture_worthy(c.bytes.data(), (uint32_t)c.bytes.size()), c.worthy) << c.what;

    // These are 64-bit FNV-1a values. With no bytes the start value comes back unchanged and the
    // null pointer is never read.
    EXPECT_EQ(text_key_hash(nullptr, 0), 0xCBF29CE484222325ull);
    const uint8_t a = 'a';
    EXPECT_EQ(text_key_hash(&a, 1), 0xAF63DC4C8601EC8Cull);
}

TEST(SjCodec, TranscodeAndInplaceEncoding) {
    // Each ASCII character becomes a two-byte full-width code, lead byte first: 'A' gives 82 60
    // and the space gives 81 40.
    EXPECT_EQ(transcode("A1 b"), (Bytes{0x82, 0x60, 0x82, 0x50, 0x81, 0x40, 0x82, 0x82}));
    EXPECT_EQ(transcode("\xEF\xBC\xA1"), transcode("A")) << "full-width A";
    EXPECT_EQ(transcode("\xE3\x80\x80\xE6\xBC\xA2"), (Bytes{0x81, 0x40, 0x81, 0x40})) << "ideographic space, kanji";
    // Line feed, carriage return and form feed stay single bytes, so the output is not always made
    // of pairs.
    EXPECT_EQ(transcode("a\nb\r\x0c"), (Bytes{0x82, 0x81, 0x0A, 0x82, 0x82, 0x0D, 0x0C}));
    // Malformed UTF-8 is not dropped: each of the two bad bytes yields one full-width space.
    EXPECT_EQ(transcode("\x80\xC3"), (Bytes{0x81, 0x40, 0x81, 0x40})) << "a stray continuation byte, a cut sequence";
    const Bytes space = {0x81, 0x40};
    Bytes five_spaces;
    for (int i = 0; i < 5; ++i) five_spaces.insert(five_spaces.end(), space.begin(), space.end());
    EXPECT_EQ(transcode("#\\^`~"), five_spaces) << "the deliberate exceptions and the characters past the table";

    // The in-place form stores each code low byte first, so 82 60 becomes 60 82. Control
    // characters turn into two-byte codes in a message, whereas a line feed in a label becomes the
    // full-width space.
    EXPECT_EQ(sj_encode_inplace("A\n", SjInplace::message), (Bytes{0x60, 0x82, 0xFE, 0xFF}));
    EXPECT_EQ(sj_encode_inplace("\x0c\r", SjInplace::message), (Bytes{0x30, 0xFC, 0x10, 0xFC}));
    EXPECT_EQ(sj_encode_inplace("A\n", SjInplace::label), (Bytes{0x60, 0x82, 0x40, 0x81}));
}

// The punctuation, digit and letter table against Python's cp932, which maps
// '#', '\' and '^' elsewhere (this system writes the full-width space for them).
TEST(SjCodec, CharacterTableMatchesCp932) {
    // Adding 0xFEE0 moves an ASCII character to its full-width form, for example 0x41 to U+FF21,
    // which cp932 encodes as 82 60. The two quote marks are mapped by hand, and the backtick at
    // 0x60 is left out of the ranges.
    const char *script =
        "import sys\n"
        "special = {0x22: '\\u201d', 0x27: '\\u2019'}\n"
        "for c in list(range(0x21, 0x60)) + list(range(0x61, 0x7b)):\n"
        "    u = special.get(c, chr(c + 0xFEE0))\n"
        "    print('%02x %s' % (c, u.encode('cp932').hex()))\n";
    const std::string cmd = "/usr/bin/python3 -c " + psx_test::shell_single_quoted(script);
    // The pclose deleter closes the pipe even when an ASSERT leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    char line[64];
    int rows = 0;
    while (fgets(line, sizeof line, pipe.get())) {
        unsigned c = 0, code = 0;
        ASSERT_EQ(sscanf(line, "%x %x", &c, &code), 2) << line;
        rows++;
        if (c == '#' || c == '\\' || c == '^') code = SJ_FULLWIDTH_SPACE;
        EXPECT_EQ(sj_char_code(c), code) << "character " << (char)c;
    }
    // There are 63 characters from 0x21 to 0x5F and 26 small letters. If Python did not run, the
    // loop would compare nothing, and this count is what would fail.
    EXPECT_EQ(rows, 63 + 26);
}

// The byte-order switch is read once per process: a child run of this test
// program with PSX_XLATE_LE=1 checks the swapped form.
TEST(SjCodec, ByteOrderSwitchSwapsEachPair) {
    // Without the variable the test only starts the child and expects exit code 0; the child,
    // which has it set, skips this branch and makes the comparisons.
    if (!getenv("PSX_XLATE_LE")) {
        EXPECT_EQ(psx_test::rerun_this_test_with("PSX_XLATE_LE=1"), 0);
        return;
    }
    EXPECT_EQ(transcode("A1 b"), (Bytes{0x60, 0x82, 0x50, 0x82, 0x40, 0x81, 0x82, 0x82}));
    // A control character is a single byte, so the swap leaves it as it is.
    EXPECT_EQ(transcode("\n"), Bytes{0x0A});
}
