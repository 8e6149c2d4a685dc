// The mod value rules, one table per rule family.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "mods/packages/mod_value_rules.h"

using namespace PSXTovrelV4;

namespace {

// An id has 1 to 96 characters, drawn from lowercase letters, digits, dot, hyphen and underscore.
// A dot may not stand first or last, though two may meet in the middle; hyphen and underscore are
// free to stand at either end.
TEST(ModValueRules, ValidId) {
    const struct {
        // Held as std::string so the three-byte case with a NUL in the middle keeps its length. As
        // a C string it would end at "a", which is an accepted id.
        std::string text;
        bool valid;
    } cases[] = {
        {"a", true},
        {"psx.enhancement.cd-speed", true},
        {"a.b", true},
        {"a..b", true},
        {"-x", true},
        {"x_", true},
        {"0", true},
        {std::string(96, 'a'), true},
        {std::string(97, 'a'), false},
        {"", false},
        {".a", false},
        {"a.", false},
        {".", false},
        {"Abc", false},
        {"a/b", false},
        {"a b", false},
        {"a\xc3\xa9", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto &c : cases) EXPECT_EQ(valid_id(c.text), c.valid) << "'" << c.text << "'";
}

// The accepted form is exactly 64 lowercase hex digits. Each rejected text breaks one rule, so a
// failure points at the rule that changed.
TEST(ModValueRules, ValidSha256) {
    const std::string good(64, 'a');
    std::string upper = good;
    upper[10] = 'A';
    std::string non_hex = good;
    // 'g' is the first letter past the hex digits, and index 63 is the last position, so a loop
    // that stops one short would miss it.
    non_hex[63] = 'g';
    EXPECT_TRUE(valid_sha256(good));
    EXPECT_TRUE(valid_sha256("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(valid_sha256(upper));
    EXPECT_FALSE(valid_sha256(non_hex));
    EXPECT_FALSE(valid_sha256(std::string(63, 'a')));
    EXPECT_FALSE(valid_sha256(std::string(65, 'a')));
    EXPECT_FALSE(valid_sha256(""));
}

// Blanks and underscores are dropped before digits are paired, which is why "1 2" gives the single
// byte 0x12. Any other non-digit fails the whole text, and so does an odd digit count such as
// "123".
TEST(ModValueRules, ParseHexBytes) {
    const struct {
        const char *text;
        bool ok;
        ModBytes bytes;
    } cases[] = {
        {"", true, {}},        {" _\t\r\n\v\f", true, {}},   {"DE AD_be ef", true, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"1 2", true, {0x12}}, {"0a0B", true, {0x0A, 0x0B}}, {"_ff_", true, {0xFF}},
        {"0x12", false, {}},   {"123", false, {}},           {"zz", false, {}},
        {"1-2", false, {}},
    };
    for (const auto &c : cases) {
        // The buffer starts with a byte in it, so a parser that appended instead of replacing
        // would fail even on the empty text. After a refusal its contents are left open.
        ModBytes out = {0x99};
        EXPECT_EQ(parse_hex_bytes(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.text;
        }
    }
}

// Three dot-separated numbers are required, and leading zeros are allowed. Everything after the
// first hyphen is the prerelease, kept whole: "1.2.3-rc.1+b" gives "rc.1+b". A plus sign with no
// hyphen before it makes the text invalid.
TEST(ModValueRules, ParseSemver) {
    const struct {
        const char *text;
        bool valid;
        // A part may go up to INT64_MAX; the row with twenty nines must be refused, not wrapped or
        // clamped.
        int64_t major, minor, patch;
        const char *prerelease;
    } cases[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"01.002.3", true, 1, 2, 3, ""},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"1.2.3-rc.1+b", true, 1, 2, 3, "rc.1+b"},
        {"1.2.3-a-b", true, 1, 2, 3, "a-b"},
        {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
        {"99999999999999999999.0.0", false, 0, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3.", false, 0, 0, 0, ""},
        {".1.2.3", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {"1.2.3+b", false, 0, 0, 0, ""},
        {"+1.2.3", false, 0, 0, 0, ""},
        {"1.2. 3", false, 0, 0, 0, ""},
        {"-1.2.3", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
    };
    for (const auto &c : cases) {
        const ModSemver v = parse_semver(c.text);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        // For an invalid version only the flag counts; the zeros in those rows are never compared.
        if (!c.valid) continue;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.prerelease, c.prerelease) << c.text;
    }
}

// Reduces a comparison result to its direction, so the tests don't depend on how large a value
// compare_semver returns.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Parts compare as numbers only if both texts are valid versions: "1.10.0" beats "1.9.0" because
// 10 > 9, while "1.10" sorts before "1.9" because '1' < '9'. A prerelease sorts before its
// release, and an empty one counts as none.
TEST(ModValueRules, CompareSemver) {
    const struct {
        const char *a;
        const char *b;
        int order;
    } cases[] = {
        {"1.10.0", "1.9.0", 1},
        {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0-rc.10", "1.0.0-rc.9", -1},  // byte order, not numeric identifiers
        {"1.2.3-", "1.2.3", 0},
        {"01.2.3", "1.2.3", 0},
        {"2.0.0", "10.0.0", -1},
        {"1.0.0-b", "1.0.0-a", 1},
        {"abc", "abd", -1},   // neither is a version: plain text
        {"ab", "abc", -1},    // equal prefix: the shorter first
        {"1.10", "1.9", -1},  // not versions, so text order
        {"x", "x", 0},
        {"1.0.0", "1.0", 1},  // one side invalid: text order
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sign(compare_semver(c.a, c.b)), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, which any sort built on the comparison relies
        // on. Equal rows expect 0 both ways.
        EXPECT_EQ(sign(compare_semver(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
    }
}

// Each number has one accepted spelling, the one that printing it would give. Plus signs, leading
// zeros, blanks and "-0" are therefore refused, as is a value one past either end of the int64
// range.
TEST(ModValueRules, CanonicalInt64) {
    const struct {
        const char *text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"42", true, 42},
        {"-42", true, -42},
        {"0", true, 0},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"+42", false, 0},
        {"042", false, 0},
        {"00", false, 0},
        {" 42", false, 0},
        {"42 ", false, 0},
        {"-0", false, 0},
        {"-", false, 0},
        {"", false, 0},
        {"4x", false, 0},
    };
    for (const auto &c : cases) {
        // 7 is no row's value, so the second check shows that a refused text leaves the output
        // untouched.
        int64_t out = 7;
        EXPECT_EQ(parse_canonical_int64(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 7) << c.text;
    }
}

// Both ends of the range are inclusive. The default step of 1 admits every integer between them.
ModOption integer_option(int64_t min, int64_t max, int64_t step = 1) {
    ModOption o;
    o.kind = MOD_OPTION_INTEGER;
    o.min = min;
    o.max = max;
    o.step = step;
    return o;
}

TEST(ModValueRules, OptionValues) {
    // The kind is not set here, so the boolean rows also pin what a default-constructed ModOption
    // is.
    ModOption boolean;
    ModOption choice;
    choice.kind = MOD_OPTION_CHOICE;
    choice.choices = {{"low", "Low"}, {"high", "High"}};
    const ModOption stepped = integer_option(0, 10, 5);
    // The distance from min to max is 2^64 - 1, too large for int64_t. It is odd, so with a step
    // of 2 INT64_MAX is refused while INT64_MIN + 2 is accepted.
    const ModOption wide = integer_option(INT64_MIN, INT64_MAX, 2);
    // A step of 0 admits nothing, not even min; it must be caught before any remainder is taken,
    // since dividing by zero is undefined.
    const ModOption no_step = integer_option(0, 10, 0);
    const struct {
        const ModOption *option;
        const char *text;
        bool ok;
    } cases[] = {
        {&boolean, "true", true},
        {&boolean, "false", true},
        {&boolean, "True", false},
        {&boolean, "1", false},
        {&choice, "low", true},
        {&choice, "high", true},
        {&choice, "Low", false},
        {&choice, "", false},
        {&stepped, "0", true},
        {&stepped, "5", true},
        {&stepped, "10", true},
        {&stepped, "3", false},
        {&stepped, "15", false},
        {&stepped, "05", false},
        {&stepped, "-5", false},
        {&no_step, "0", false},
        // Steps count from min across the whole range without overflow.
        {&wide, "-9223372036854775808", true},
        {&wide, "-9223372036854775806", true},
        {&wide, "-9223372036854775807", false},
        {&wide, "9223372036854775807", false},
    };
    for (const auto &c : cases) EXPECT_EQ(valid_option_value(*c.option, c.text), c.ok) << c.text;
}

// Both ends of the range, after the addend, must fit the unsigned encoding: -1..10 plus 1 becomes
// 0..11 and fits u8, but 0..255 plus 1 reaches 256. The INT64 rows cover sums that would overflow
// int64_t, which must count as not fitting.
TEST(ModValueRules, RangeFitsEncoding) {
    using E = ModValueEncoding;
    const struct {
        int64_t min, max, addend;
        E encoding;
        bool fits;
    } cases[] = {
        {0, 255, 0, E::u8, true},
        {0, 255, 1, E::u8, false},
        {-1, 10, 1, E::u8, true},
        {-1, 10, 0, E::u8, false},
        {0, 10, -1, E::u8, false},
        {0, 10, -1, E::u32le, false},
        {0, 65535, 0, E::u16le, true},
        {0, 65536, 0, E::u16le, false},
        {0, 4294967295, 0, E::u32le, true},
        {0, 4294967295, 0, E::mips_lui_ori_u32, true},
        {0, 4294967296, 0, E::u32le, false},
        {0, INT64_MAX, 1, E::u32le, false},
        {INT64_MAX, INT64_MAX, 1, E::u8, false},
        {INT64_MIN, 0, -1, E::u8, false},
        {INT64_MIN, 0, INT64_MAX, E::u8, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(option_range_fits_encoding(integer_option(c.min, c.max), c.encoding, c.addend), c.fits)
            << c.min << ".." << c.max << " + " << c.addend << " enc " << static_cast<int>(c.encoding);
}

// Reads four bytes, which the caller must supply. Only the top byte needs the cast: as a plain
// int, a value of 0x80 or more shifted by 24 would run into the sign bit. 01 80 04 3c reads as
// 0x3c048001.
uint32_t word_le(const uint8_t *b) { return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24; }

// Instruction pairs as mipsel-linux-gnu-as assembles them (-march=r3000).
TEST(ModValueRules, LuiOriLinkedPair) {
    // A pair is linked when a lui with rs 0 is followed by an ori that reads and writes the same
    // register. Register $0 is refused even though its numbers match, because writes to it are
    // discarded.
    const struct {
        const char *source;
        uint8_t bytes[8];
        bool linked;
    } cases[] = {
        {"lui $4,0x8001; ori $4,$4,0xf000", {0x01, 0x80, 0x04, 0x3c, 0x00, 0xf0, 0x84, 0x34}, true},
        {"lui $31,0x1234; ori $31,$31,0x5678", {0x34, 0x12, 0x1f, 0x3c, 0x78, 0x56, 0xff, 0x37}, true},
        {"lui $0,0x1234; ori $0,$0,0x5678", {0x34, 0x12, 0x00, 0x3c, 0x78, 0x56, 0x00, 0x34}, false},
        {"lui $4,0x1; ori $5,$4,0x2", {0x01, 0x00, 0x04, 0x3c, 0x02, 0x00, 0x85, 0x34}, false},
        {"lui $4,0x1; ori $4,$5,0x2", {0x01, 0x00, 0x04, 0x3c, 0x02, 0x00, 0xa4, 0x34}, false},
        {"lui $4,0x1; addiu $4,$4,0x2", {0x01, 0x00, 0x04, 0x3c, 0x02, 0x00, 0x84, 0x24}, false},
        {"lui with rs 1 (no assembler form)", {0x01, 0x00, 0x24, 0x3c, 0x02, 0x00, 0x84, 0x34}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mips_lui_ori_linked(word_le(c.bytes), word_le(c.bytes + 4)), c.linked) << c.source;

    // Storing 0x8001F000 into "lui $4,0x1; ori $4,$4,0x2" gives the first pair's bytes.
    uint32_t w0 = 0x3c040001, w1 = 0x34840002;
    // Only the low 16 bits of each word change: 0x8001 goes into the lui and 0xF000 into the ori.
    // The ori zero-extends its immediate, so the upper half needs no adjustment; a sign-extending
    // addiu would need 0x8002 there.
    mips_lui_ori_store(w0, w1, 0x8001F000u);
    EXPECT_EQ(w0, word_le(cases[0].bytes));
    EXPECT_EQ(w1, word_le(cases[0].bytes + 4));
    // The size counts the two instruction words that are patched, not the four bytes of the value.
    EXPECT_EQ(mod_encoding_size(ModValueEncoding::mips_lui_ori_u32), 8u);
}

}  // namespace
