#include "disc/image/chd_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// MSB-first bit writer for hand-made map streams.
struct BitWriter {
    std::vector<uint8_t> bytes;
    size_t bits = 0;
    void put(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; i--) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
            bits++;
        }
    }
};

// A code table where all 16 symbols have length 4, so symbol s is coded as s.
void flat_table(BitWriter &w) {
    for (int i = 0; i < 16; i++) w.put(4, 4);
}

uint16_t map_crc(const std::vector<chd_map_entry> &entries) {
    std::vector<uint8_t> raw;
    for (const auto &e : entries) {
        raw.push_back(e.type);
        for (int i = 2; i >= 0; i--) raw.push_back(uint8_t(e.length >> (8 * i)));
        for (int i = 5; i >= 0; i--) raw.push_back(uint8_t(e.offset >> (8 * i)));
        raw.push_back(uint8_t(e.crc >> 8));
        raw.push_back(uint8_t(e.crc));
    }
    return chd_crc16(raw.data(), raw.size());
}

ChdMapParams params(uint32_t hunks) { return ChdMapParams{hunks, 2448 * 8, 2448, 1000, 0, 12, 8, 16}; }

}  // namespace

TEST(ChdCrc16, CheckValue) { EXPECT_EQ(chd_crc16(reinterpret_cast<const uint8_t *>("123456789"), 9), 0x29B1); }

TEST(ChdMap, RunsSelfAndParentPseudoTypes) {
    // Types: long run of slot 0 (16*1+2+19 = 37 hunks), slot 1, explicit SELF,
    // SELF_0, SELF_1, PARENT, PARENT_1, PARENT_SELF, PARENT_0, uncompressed,
    // then a short run (0+3 hunks) of the uncompressed type.
    BitWriter w;
    flat_table(w);
    for (int s : {8, 1, 2, 1, 5, 9, 10, 6, 13, 11, 12, 4, 7, 0}) w.put(uint64_t(s), 4);
    const uint32_t hunks = 37 + 1 + 3 + 4 + 1 + 3;
    std::vector<chd_map_entry> expect(hunks);
    uint64_t offset = 1000;
    uint32_t h = 0;
    for (; h < 38; h++) {
        expect[h] = {uint8_t(h < 37 ? 0 : 1), 100 + h, offset, uint16_t(0x1000 + h)};
        offset += 100 + h;
        w.put(100 + h, 12);
        w.put(0x1000 + h, 16);
    }
    expect[h++] = {5, 0, 7, 0};
    w.put(7, 8);
    expect[h++] = {5, 0, 7, 0};
    expect[h++] = {5, 0, 8, 0};
    expect[h++] = {6, 0, 300, 0};
    w.put(300, 16);
    expect[h++] = {6, 0, 308, 0};  // + hunk bytes / unit bytes
    const uint32_t parent_self = h;
    expect[h++] = {6, 0, uint64_t(parent_self) * 8, 0};  // where this hunk would start in the parent
    expect[h++] = {6, 0, uint64_t(parent_self) * 8, 0};  // PARENT_0: the same unit again
    for (; h < hunks; h++) {
        expect[h] = {4, 2448 * 8, offset, uint16_t(h)};
        offset += 2448 * 8;
        w.put(h, 16);
    }
    ChdMapParams p = params(hunks);
    p.crc = map_crc(expect);
    std::vector<chd_map_entry> got;
    ASSERT_EQ(chd_decode_map(w.bytes.data(), w.bytes.size(), p, got), CHDERR_NONE);
    ASSERT_EQ(got.size(), hunks);
    for (uint32_t i = 0; i < hunks; i++) {
        EXPECT_EQ(got[i].type, expect[i].type) << i;
        EXPECT_EQ(got[i].length, expect[i].length) << i;
        EXPECT_EQ(got[i].offset, expect[i].offset) << i;
        EXPECT_EQ(got[i].crc, expect[i].crc) << i;
    }

    // A flipped bit in the fields changes the decoded map: the CRC catches it.
    auto bad = w.bytes;
    bad[bad.size() / 2] ^= 0x10;
    EXPECT_EQ(chd_decode_map(bad.data(), bad.size(), p, got), CHDERR_MAP_CRC_MISMATCH);
    // Cut short: the fields run past the stream.
    EXPECT_EQ(chd_decode_map(w.bytes.data(), w.bytes.size() - 8, p, got), CHDERR_INVALID_DATA);
}

TEST(ChdMap, OneSymbolCode) {
    // Only symbol 4 used: lengths 0,0,0,0,(1,1),then 0 x 11 as escape 1,0,count 8.
    BitWriter w;
    for (int v : {0, 0, 0, 0, 1, 1, 1, 0, 8}) w.put(uint64_t(v), 4);
    w.put(0, 1);  // hunk 0: symbol 4 (code 0)
    w.put(0xBEEF, 16);
    std::vector<chd_map_entry> expect = {{4, 2448 * 8, 1000, 0xBEEF}};
    ChdMapParams p = params(1);
    p.crc = map_crc(expect);
    std::vector<chd_map_entry> got;
    ASSERT_EQ(chd_decode_map(w.bytes.data(), w.bytes.size(), p, got), CHDERR_NONE);
    EXPECT_EQ(got[0].crc, 0xBEEF);
}

TEST(ChdMap, MalformedCodeTables) {
    struct Case {
        std::vector<int> nibbles;
        const char *what;
    } cases[] = {
        {{9, 9}, "length above 8"},
        {{2, 2, 2, 0, 1, 0, 9}, "incomplete code (three codes of length 2)"},
        {{1, 3, 15}, "run past 16 symbols"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "no symbol at all"},
    };
    for (const Case &c : cases) {
        BitWriter w;
        for (int v : c.nibbles) w.put(uint64_t(v), 4);
        w.put(0, 32);
        std::vector<chd_map_entry> got;
        EXPECT_EQ(chd_decode_map(w.bytes.data(), w.bytes.size(), params(1), got), CHDERR_INVALID_DATA) << c.what;
    }
    // A run value used as the first type (14 is no type) fails.
    BitWriter w;
    flat_table(w);
    w.put(14, 4);
    std::vector<chd_map_entry> got;
    EXPECT_EQ(chd_decode_map(w.bytes.data(), w.bytes.size(), params(1), got), CHDERR_INVALID_DATA);
}
