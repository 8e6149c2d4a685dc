// Hand-built CHD files for map features chdman does not write on its own:
// self-reference cycles and parent hunks. Hunks are stored uncompressed.
#include "disc/image/chd.h"
#include "disc/image/chd_map.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Bit writer that fills each byte from its top bit down. n counts the bits written, so n % 8 is
// the next position in the last byte; bits not reached stay zero. Two calls of put(4, 4) give the
// single byte 0x44.
struct Bits {
    std::vector<uint8_t> bytes;
    size_t n = 0;
    void put(uint64_t v, int count) {
        for (int i = count - 1; i >= 0; i--, n++) {
            if (n % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> (n % 8));
        }
    }
};

// Overwrites bytes in place and never grows the buffer, so at + width must lie within it. 2448 in
// width 3 becomes 00 09 90.
void put_be_width(std::vector<uint8_t> &b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; i++) b[at + i] = uint8_t(v >> (8 * (width - 1 - i)));
}

// Hunks of one frame; `types` per hunk: 4 stores a hunk of byte h, 5/6 refer to `refs[h]`.
std::vector<uint8_t> build_chd(const std::vector<int> &types, const std::vector<uint32_t> &refs) {
    const uint32_t hunk_bytes = 2448, count = uint32_t(types.size());
    std::vector<uint8_t> file(124, 0);
    std::memcpy(file.data(), "MComprHD", 8);
    put_be_width(file, 8, 124, 4);
    put_be_width(file, 12, 5, 4);
    // A codec in the first slot marks the map as compressed, so the bit-packed map built below is
    // read, even though no hunk uses the codec.
    std::memcpy(&file[16], "zlib", 4);
    put_be_width(file, 32, uint64_t(count) * hunk_bytes, 8);
    put_be_width(file, 56, hunk_bytes, 4);
    put_be_width(file, 60, 2448, 4);
    const uint64_t first = file.size();
    std::vector<uint8_t> entries;
    Bits bits;
    for (int i = 0; i < 16; i++) bits.put(4, 4);  // flat code: symbol s is s
    // The types of the whole file come before the first CRC or reference, the order in which the
    // map is decoded.
    for (int t : types) bits.put(uint64_t(t), 4);
    uint64_t offset = first;
    for (uint32_t h = 0; h < count; h++) {
        // Expanded 12-byte form of the map entry: type, 3-byte length, 6-byte offset, 2-byte CRC.
        // It is never written to the file and serves only for the map checksum.
        std::vector<uint8_t> e(12, 0);
        e[0] = uint8_t(types[h]);
        if (types[h] == 4) {
            std::vector<uint8_t> hunk(hunk_bytes, uint8_t(h));
            uint16_t crc = chd_crc16(hunk.data(), hunk.size());
            file.insert(file.end(), hunk.begin(), hunk.end());
            // Only the CRC is packed for a stored hunk; its length is the hunk size and its offset
            // follows from the stored hunks before it.
            bits.put(crc, 16);
            put_be_width(e, 1, hunk_bytes, 3);
            put_be_width(e, 4, offset, 6);
            put_be_width(e, 10, crc, 2);
            offset += hunk_bytes;
        } else {
            // Eight bits limit a reference to 255 and must agree with the self and parent widths
            // set in the map header.
            bits.put(refs[h], 8);
            put_be_width(e, 4, refs[h], 6);
        }
        entries.insert(entries.end(), e.begin(), e.end());
    }
    const uint64_t map_at = file.size();
    // The map follows the hunk data, so its position can be filled in only now.
    put_be_width(file, 40, map_at, 8);
    std::vector<uint8_t> mh(16, 0);
    put_be_width(mh, 0, bits.bytes.size(), 4);
    put_be_width(mh, 4, first, 6);
    // The checksum covers the expanded entries, not the packed bits.
    put_be_width(mh, 10, chd_crc16(entries.data(), entries.size()), 2);
    mh[12] = 24;  // length bits
    mh[13] = 8;   // self bits
    mh[14] = 8;   // parent bits
    file.insert(file.end(), mh.begin(), mh.end());
    file.insert(file.end(), bits.bytes.begin(), bits.bytes.end());
    return file;
}

class ChdSyntheticTest : public psx_test::TempDirTest {
protected:
    // The caller closes the returned handle. A failed open is recorded without stopping the test,
    // so callers assert that the result is not null.
    chd_file *open(const std::vector<uint8_t> &bytes) {
        psx_test::write_file(dir() / "s.chd", bytes);
        chd_file *f = nullptr;
        EXPECT_EQ(chd_open((dir() / "s.chd").c_str(), CHD_OPEN_READ, nullptr, &f), CHDERR_NONE);
        return f;
    }
};

}  // namespace

TEST_F(ChdSyntheticTest, SelfReferencesResolveAndCyclesFail) {
    // Hunk 1 copies 0, hunk 2 copies 1 (a chain), hunks 3 and 4 point at each other.
    chd_file *f = open(build_chd({4, 5, 5, 5, 5}, {0, 0, 1, 4, 3}));
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> hunk(2448);
    ASSERT_EQ(chd_read(f, 2, hunk.data()), CHDERR_NONE);
    EXPECT_EQ(hunk[100], 0);
    // 3 leads to 4 and 4 back to 3, so the read must end with an error instead of following
    // references forever.
    EXPECT_EQ(chd_read(f, 3, hunk.data()), CHDERR_SELF_REFERENCE_LOOP);
    chd_close(f);
    // A reference beyond the last hunk is refused at open.
    psx_test::write_file(dir() / "s.chd", build_chd({4, 5}, {0, 9}));
    chd_file *g = nullptr;
    EXPECT_EQ(chd_open((dir() / "s.chd").c_str(), CHD_OPEN_READ, nullptr, &g), CHDERR_INVALID_DATA);
}

TEST_F(ChdSyntheticTest, ParentHunksAreRefused) {
    chd_file *f = open(build_chd({4, 6, 4}, {0, 0, 0}));
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> hunk(2448);
    EXPECT_EQ(chd_read(f, 0, hunk.data()), CHDERR_NONE);
    EXPECT_EQ(chd_read(f, 1, hunk.data()), CHDERR_REQUIRES_PARENT);
    // The refused hunk must not spoil its neighbours: hunk 2 still reads as bytes of value 2.
    ASSERT_EQ(chd_read(f, 2, hunk.data()), CHDERR_NONE);
    EXPECT_EQ(hunk[0], 2);
    chd_close(f);
    chd_file *g = nullptr;
    // The parent pointer is not null but points at no object, so the open has to refuse it without
    // looking inside. It reuses the s.chd left by open().
    EXPECT_EQ(chd_open((dir() / "s.chd").c_str(), CHD_OPEN_READ, reinterpret_cast<chd_file *>(1), &g),
              CHDERR_NOT_SUPPORTED);
}
