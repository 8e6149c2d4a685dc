// Shard names, manifest parsing and acceptance, the structural check and the
// code-shape rule.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "overlay/loader/overlay_manifest.h"
#include "overlay/loader/overlay_posix.h"
#include "tests/overlay/overlay_fixture.h"
#include "tests/support/case_name.h"

namespace {

using namespace psx_test;

// Rows with accepted 0 leave region and checksum at 0, and Parses does not compare them.
struct NameCase {
    const char *name;
    const char *file;
    int accepted;
    uint32_t region;
    uint32_t checksum;
};

class ShardName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ShardName, Parses) {
    const NameCase &c = GetParam();
    uint32_t region = 0, checksum = 0;
    // Ends the case on a wrong verdict, so the outputs are compared only for a name that was
    // accepted as expected.
    ASSERT_EQ(psx_overlay_cache_name_parse(c.file, &region, &checksum), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(region, c.region);
        EXPECT_EQ(checksum, c.checksum);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ShardName,
                         ::testing::Values(NameCase{"lower", "0001a000_5c3e21f0.so", 1, 0x0001A000, 0x5C3E21F0},
                                           NameCase{"upper_hex", "0001A000_5C3E21F0.so", 1, 0x0001A000, 0x5C3E21F0},
                                           NameCase{"upper_suffix", "0001a000_5c3e21f0.SO", 0, 0, 0},
                                           NameCase{"third_group", "0001a000_5c3e21f0_0000abcd.so", 1, 0x0001A000,
                                                    0x5C3E21F0},
                                           NameCase{"third_group_not_hex", "0001a000_5c3e21f0_0000abcg.so", 0, 0, 0},
                                           NameCase{"dash", "0001a000-5c3e21f0.so", 0, 0, 0},
                                           NameCase{"short_group", "001a000_5c3e21f0.so", 0, 0, 0},
                                           NameCase{"windows_suffix", "0001a000_5c3e21f0.dll", 0, 0, 0},
                                           NameCase{"not_hex", "0001a00x_5c3e21f0.so", 0, 0, 0}),
                         case_name<NameCase>);

// All three pointers are null, so the refusal has to come without a write through either output. A
// plain TEST can share the fixture's name because the parameterised cases register under
// Table/ShardName.
TEST(ShardName, NullIsRefused) { EXPECT_EQ(psx_overlay_cache_name_parse(nullptr, nullptr, nullptr), 0); }

// F 80012340 over one range 80012340/20, with any CRC: parsing does not look at RAM.
const char kOneFn[] = "F 80012340 DEADBEEF\nR 80012340 20\n";

// kind is 0 without a provenance header, 1 for hosted-v1, 2 for orphan-v1 and -1 for an unknown
// version or a repeated header. Refused rows expect kind 0 and count 0.
struct ManifestCase {
    const char *name;
    std::string text;
    int accepted;
    int kind;
    int count;
};

// length counts the '#' but not the newline: comment(128) is '#', 127 x's and '\n', 129 bytes in
// all. It must be at least 1, since length - 1 would wrap at 0.
std::string comment(size_t length) { return "#" + std::string(length - 1, 'x') + "\n"; }
std::string header(const char *suffix) { return std::string("# psxtovrel overlay provenance ") + suffix + "\n"; }

class ManifestText : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestText, Accepts) {
    const ManifestCase &c = GetParam();
    ParsedManifest m;
    // The size is passed along with the pointer, so the zero byte in the nul_in_comment row
    // reaches the parser instead of ending the text early.
    ASSERT_EQ(parse_manifest_text(c.text.data(), c.text.size(), &m), c.accepted);
    // Checked for refused rows too: a text that fails part of the way through must not leave the
    // entries read so far in m.
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(int(m.entries.size()), c.count);
}

// Sixteen adjacent 4-byte ranges under one F, the first at 80012340 and the last at 8001237C, so
// together they end at 80012380. The entry lies in the first one, which leaves the number of
// ranges as the only thing under test.
std::string sixteen_ranges() {
    std::string t = "F 80012340 0\n";
    char line[32];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(line, sizeof line, "R %08X 4\n", 0x80012340 + i * 4);
        t += line;
    }
    return t;
}
// 80012380 is 80012340 + 16 * 4, so the extra range neither overlaps nor leaves RAM; it is refused
// for being the seventeenth.
std::string seventeen_ranges() { return sixteen_ranges() + "R 80012380 4\n"; }

// A bad line refuses the whole text, but a header that is unknown or repeated only turns kind into
// -1. A physical range start passes under an F that another F follows and fails under the last F.
// 80012340 and 00012340 count as the same entry, so they cannot both appear. In range_past_ram,
// 801FFFF0 + 20 is 80200010, beyond the end of RAM at 80200000. The explicit length 6 in
// nul_in_comment keeps the bytes after the zero in the string.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestText,
    ::testing::Values(
        ManifestCase{"one_function", kOneFn, 1, 0, 1}, ManifestCase{"comment_128", comment(128) + kOneFn, 1, 0, 1},
        ManifestCase{"comment_129", comment(129) + kOneFn, 0, 0, 0},
        ManifestCase{"long_line_after_early_cr", "#\r" + std::string(150, 'x') + "\n" + kOneFn, 1, 0, 1},
        ManifestCase{"line_cut_at_159", "#\r" + std::string(160, 'x') + "\n" + kOneFn, 0, 0, 0},
        ManifestCase{"high_byte_in_comment", std::string("# caf\xC3\xA9\n") + kOneFn, 0, 0, 0},
        ManifestCase{"nul_in_comment", std::string("# a\0b\n", 6) + kOneFn, 0, 0, 0},
        ManifestCase{"same_physical_entry", "F 80012340 0\nR 80012340 20\nF 00012340 0\nR 80012340 20\n", 0, 0, 0},
        ManifestCase{"f_without_r", "F 80012340 0\n", 0, 0, 0},
        ManifestCase{"mirror_start_under_earlier_f", "F 80012340 0\nR 00012340 10\nF 80012380 0\nR 80012380 10\n", 1, 0,
                     2},
        ManifestCase{"mirror_start_under_last_f", "F 80012380 0\nR 80012380 10\nF 80012340 0\nR 00012340 10\n", 0, 0,
                     0},
        ManifestCase{"hosted", header("hosted-v1") + kOneFn, 1, 1, 1},
        ManifestCase{"orphan_with_cr", "# psxtovrel overlay provenance orphan-v1\r\n" + std::string(kOneFn), 1, 2, 1},
        ManifestCase{"unknown_version", header("hosted-v2") + kOneFn, 1, -1, 1},
        ManifestCase{"second_header", header("hosted-v1") + header("hosted-v1") + kOneFn, 1, -1, 1},
        ManifestCase{"header_not_at_line_start", " " + header("hosted-v1") + kOneFn, 1, 0, 1},
        ManifestCase{"sixteen_ranges", sixteen_ranges(), 1, 0, 1},
        ManifestCase{"seventeen_ranges", seventeen_ranges(), 0, 0, 0},
        ManifestCase{"zero_length", "F 80012340 0\nR 80012340 0\n", 0, 0, 0},
        ManifestCase{"nine_digits", "F 080012340 0\nR 80012340 20\n", 0, 0, 0},
        ManifestCase{"garbage_after_field", "F 80012340 0x\nR 80012340 20\n", 0, 0, 0},
        ManifestCase{"extra_field", "F 80012340 0 1\nR 80012340 20\n", 0, 0, 0},
        ManifestCase{"missing_field", "F 80012340\nR 80012340 20\n", 0, 0, 0},
        ManifestCase{"pair", "P 1122334455667788\n" + std::string(kOneFn), 1, 0, 1},
        ManifestCase{"second_pair", "P 1\nP 2\n" + std::string(kOneFn), 0, 0, 0},
        ManifestCase{"pair_of_17_digits", "P 11223344556677889\n" + std::string(kOneFn), 0, 0, 0},
        ManifestCase{"ignored_lines", "R 80012340 4\nX 1 2\nFOO bar\n\n" + std::string(kOneFn) + "  \t\n", 1, 0, 1},
        ManifestCase{"entry_outside_its_ranges", "F 80012340 0\nR 80012380 20\n", 0, 0, 0},
        ManifestCase{"range_past_ram", "F 801FFFF0 0\nR 801FFFF0 20\n", 0, 0, 0},
        ManifestCase{"range_outside_ram", "F 80012340 0\nR 80012340 20\nR 80200000 4\n", 0, 0, 0},
        ManifestCase{"no_function", "# nothing\n", 0, 0, 0}),
    case_name<ManifestCase>);

TEST(ManifestText, StoresEntriesInKseg0AndStartsAsWritten) {
    // Both range starts are outside KSEG0, one physical and one in KSEG1.
    const std::string text = "P 00000000000000AB\nF 00012340 1234abcd\r\nR 00012340 10\nR A0012350 8\n";
    ParsedManifest m;
    ASSERT_EQ(parse_manifest_text(text.data(), text.size(), &m), 0);  // the last F is not in KSEG0 form
    // Only the range starts differ from the refused text. The F line keeps its physical address,
    // lower-case CRC digits and CR, which are all accepted.
    const std::string ok = "P 00000000000000AB\nF 00012340 1234abcd\r\nR 80012340 10\nR 80012350 8\n";
    ASSERT_EQ(parse_manifest_text(ok.data(), ok.size(), &m), 1);
    // m was already used for the refused parse, so a size of 1 also shows that nothing from that
    // attempt was kept.
    ASSERT_EQ(m.entries.size(), 1u);
    // The F line says 00012340; the entry is stored with the KSEG0 bit set.
    EXPECT_EQ(m.entries[0].entry, 0x80012340u);
    EXPECT_EQ(m.entries[0].crc, 0x1234ABCDu);
    EXPECT_EQ(m.entries[0].range_count, 2);
    EXPECT_EQ(m.entries[0].starts[1], 0x80012350u);
    EXPECT_EQ(m.entries[0].lengths[1], 8u);
    EXPECT_EQ(m.has_pair, 1);
    // The pair is read as hex, so its leading zeros vanish: 00000000000000AB is 0xAB.
    EXPECT_EQ(m.pair_id, 0xABu);
}

// Addresses go into the entry exactly as written, without the conversion the parser applies to an
// F line.
struct StructCase {
    const char *name;
    uint32_t entry;
    std::vector<Range> ranges;
    bool valid;
};

class Structural : public ::testing::TestWithParam<StructCase> {};

TEST_P(Structural, Checks) {
    const StructCase &c = GetParam();
    // Value initialisation zeroes range_count, which the loop below uses as its append index.
    ManifestEntry e{};
    e.entry = c.entry;
    e.present = 1;
    for (const Range &r : c.ranges) {
        e.starts[e.range_count] = r.start;
        // The increment belongs on this second store, so that a start and its length land in the
        // same slot.
        e.lengths[e.range_count++] = r.length;
    }
    EXPECT_EQ(man_structurally_valid(e), c.valid);
}

// A range's end is exclusive: 80012340/20 ends at 80012360, so an entry at 8001235C is its last
// word and one at 80012360 is outside. In overlap the second range starts at 8001235C, four bytes
// before the first one ends.
INSTANTIATE_TEST_SUITE_P(
    Table, Structural,
    ::testing::Values(StructCase{"plain", 0x80012340, {{0x80012340, 0x20}}, true},
                      StructCase{"entry_in_second_range", 0x80012400, {{0x80012340, 0x20}, {0x80012400, 8}}, true},
                      StructCase{"entry_in_last_word", 0x8001235C, {{0x80012340, 0x20}}, true},
                      StructCase{"entry_past_end", 0x80012360, {{0x80012340, 0x20}}, false},
                      StructCase{"physical_start", 0x80012340, {{0x00012340, 0x20}}, false},
                      StructCase{"kseg1_entry", 0xA0012340, {{0x80012340, 0x20}}, false},
                      StructCase{"unaligned_length", 0x80012340, {{0x80012340, 0x22}}, false},
                      StructCase{"overlap", 0x80012340, {{0x80012340, 0x20}, {0x8001235C, 8}}, false},
                      StructCase{"past_ram", 0x801FFFF0, {{0x801FFFF0, 0x20}}, false},
                      StructCase{"no_ranges", 0x80012340, {}, false}),
    case_name<StructCase>);

#ifdef OVERLAY_CODE_SHAPES
// passes is the expected answer of both the full RAM match and the delay slot check on its own.
struct ShapeCase {
    const char *name;
    uint32_t offset;  // in code_shapes.bin
    uint32_t length;
    bool passes;
};

class CodeShape : public ::testing::TestWithParam<ShapeCase> {};

// Each case sits at 0x80040000 with its exact bytes; the CRC zlib computes
// matches, so only the code shape can refuse it.
TEST_P(CodeShape, RefusesWithMatchingCrc) {
    const ShapeCase &c = GetParam();
    std::ifstream in(OVERLAY_CODE_SHAPES, std::ios::binary);
    std::vector<uint8_t> bin((std::istreambuf_iterator<char>(in)), {});
    // A file that cannot be opened leaves bin empty and fails here, before the copy would read
    // past its end.
    ASSERT_GE(bin.size(), size_t(c.offset + c.length));
    // Guest RAM is shared between tests. Clearing all 2 MiB removes the previous case's code,
    // which could otherwise supply a word after a short case.
    std::memset(guest_ram(), 0, 0x200000);
    std::memcpy(guest_ram() + 0x40000, bin.data() + c.offset, c.length);
    const uint32_t starts[] = {0x80040000}, lengths[] = {c.length};
    // Computed from RAM after the copy, so it has to stay below the memcpy.
    uint32_t crc = zlib_crc({{0x80040000, c.length}});
    uint32_t seen = 0;
    EXPECT_EQ(overlay_entry_matches_ram(guest_ram(), starts, lengths, 1, crc, &seen), c.passes);
    // The CRC is reported for refused shapes as well, which shows that the refusal did not come
    // from a mismatch.
    EXPECT_EQ(seen, crc);
    EXPECT_EQ(ranges_delay_slots_hashed(guest_ram(), starts, lengths, 1), c.passes);
}

// In branch_as_last_word the 8 bytes end with the branch itself, so its delay slot would run
// without being covered by the CRC.
INSTANTIATE_TEST_SUITE_P(Table, CodeShape,
                         ::testing::Values(ShapeCase{"plain", 0x00, 20, true},
                                           ShapeCase{"branch_as_last_word", 0x40, 8, false},
                                           ShapeCase{"jump_in_delay_slot", 0x80, 16, false},
                                           ShapeCase{"beql", 0xC0, 12, false}, ShapeCase{"bc1f", 0x100, 12, false},
                                           ShapeCase{"regimm_rt_2", 0x140, 12, false}),
                         case_name<ShapeCase>);
#endif

TEST(CodeShape, DelaySlotInAnotherRangeCounts) {
    // A branch at the end of the first range whose delay slot opens the second.
    std::memset(guest_ram(), 0, 0x200000);
    put_words(0x40000, {0x10800002 /* beq a0, zero, +2 */});
    put_words(0x40004, {0x00000000});
    const uint32_t starts[] = {0x80040000, 0x80040004}, lengths[] = {4, 4};
    EXPECT_TRUE(ranges_delay_slots_hashed(guest_ram(), starts, lengths, 2));
    // The same RAM with a count of 1 leaves 80040004 out, so the branch loses its hashed delay
    // slot.
    EXPECT_FALSE(ranges_delay_slots_hashed(guest_ram(), starts, lengths, 1));
    // A start that is not a multiple of four is refused, even though the length is a whole word.
    const uint32_t bad_start[] = {0x80040002}, bad_len[] = {4};
    EXPECT_FALSE(ranges_delay_slots_hashed(guest_ram(), bad_start, bad_len, 1));
}

}  // namespace
