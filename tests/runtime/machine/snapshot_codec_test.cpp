// The shared snapshot codec: one field list measured, written little-endian,
// read back, dumped and verified; short records are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/machine/snapshot_codec.h"

namespace {

// Passes one sample record through the five snapshot visitors and checks the bytes, the text and
// the verdicts they give. sample_fields lists the fields once, and the visitor it receives decides
// whether they are measured, written, read, dumped or compared. Because the same list serves all
// five, the order of its calls is the record layout, and reordering them changes the stored
// format.
struct Sample {
    bool flag;
    int8_t small;
    int16_t level;
    uint32_t address;
    uint64_t cycles;
    uint8_t data[3];
    int32_t table[2];
    int32_t secret;
};

// Takes the sample by non-const reference because the reader stores into it; the other visitors go
// through the same signature.
template <class V>
void sample_fields(V &v, Sample &s) {
    v.field("flag", s.flag);
    v.field("small", s.small);
    v.field("level", s.level);
    v.field("address", s.address);
    v.field("cycles", s.cycles);
    v.bytes("data", s.data, sizeof s.data);
    for (int i = 0; i < 2; i++) v.field("table", i, s.table[i]);
    // A hidden field is stored like the rest, here as the last four bytes, but the dump leaves it
    // out.
    v.hidden("secret", s.secret);
}

Sample known() { return Sample{true, -2, -300, 0x80012345u, 0x0102030405060708ull, {7, 8, 9}, {-1, 5}, 42}; }

std::vector<uint8_t> write(Sample s) {
    // The measuring pass must come first: the writer is given a bare pointer with no end, so the
    // buffer has to be the right size already. Here that is 1 + 1 + 2 + 4 + 8 + 3 + 8 + 4 = 31
    // bytes, with no padding.
    SnapMeasure m;
    sample_fields(m, s);
    std::vector<uint8_t> rec(m.pos);
    SnapWriter w{rec.data()};
    sample_fields(w, s);
    return rec;
}

TEST(SnapshotCodec, FieldsAreStoredLittleEndianAtTheirWidthAndReadBack) {
    const std::vector<uint8_t> rec = write(known());
    // Negative values are stored in two's complement: -300 is 0xFED4 and appears as D4 FE.
    const std::vector<uint8_t> expected = {0x01, 0xFE, 0xD4, 0xFE, 0x45, 0x23, 0x01, 0x80, 0x08, 0x07, 0x06,
                                           0x05, 0x04, 0x03, 0x02, 0x01, 0x07, 0x08, 0x09, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0x05, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00};
    EXPECT_EQ(rec, expected);

    Sample back{};
    SnapReader r{rec.data(), rec.data() + rec.size()};
    sample_fields(r, back);
    ASSERT_TRUE(r.complete());
    EXPECT_EQ(write(back), rec);
    EXPECT_EQ(back.level, -300);
    EXPECT_TRUE(back.flag);

    Sample cut{};
    SnapReader shorter{rec.data(), rec.data() + rec.size() - 1};
    sample_fields(shorter, cut);
    EXPECT_FALSE(shorter.complete()) << "a record one byte short";
    SnapReader longer{rec.data(), rec.data() + rec.size()};
    Sample unused{};
    sample_fields(longer, unused);
    // The end moves after the read, so the record itself is consumed in full and complete() must
    // object to the one byte remaining.
    longer.end++;
    EXPECT_FALSE(longer.complete()) << "bytes left over";
}

TEST(SnapshotCodec, DumpNamesFieldsAndVerifierFindsTheFirstDifference) {
    Sample s = known();
    char text[256];
    SnapDumper d{text, sizeof text};
    // Makes the buffer an empty string before the first field is added.
    text[0] = 0;
    sample_fields(d, s);
    // Numbers appear in hex at their field's width without leading zeros, so -2 in 8 bits is fe.
    // Byte arrays show just their size.
    EXPECT_EQ(std::string(text),
              " flag 1 small fe level fed4 address 80012345 cycles 102030405060708 data [3 bytes] table0 ffffffff"
              " table1 5");
    char tiny[8];
    SnapDumper t{tiny, sizeof tiny};
    tiny[0] = 0;
    sample_fields(t, s);
    // One of the 8 bytes is kept for the terminator.
    EXPECT_LE(t.len, 7);

    const std::vector<uint8_t> rec = write(s);
    SnapVerifier same{rec.data(), rec.data() + rec.size()};
    sample_fields(same, s);
    EXPECT_TRUE(same.matches());
    // Two fields are changed, and data comes before table in the field list, so it must be the one
    // named.
    s.data[1] = 0;
    s.table[1] = 6;
    SnapVerifier differs{rec.data(), rec.data() + rec.size()};
    sample_fields(differs, s);
    EXPECT_FALSE(differs.matches());
    ASSERT_NE(differs.first_diff, nullptr);
    EXPECT_STREQ(differs.first_diff, "data");
}

}  // namespace
