// A CHD header can claim up to two million hunks; nothing may be sized from
// that claim before the file shows it holds such a map.
#include "disc/image/chd.h"
#include "disc/image/chd_map.h"
#include "tests/chd/alloc_counter.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

void put_be(std::vector<uint8_t> &b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) b[at + i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// A v5 header for 2^21 hunks of 19,584 bytes whose map is not there.
std::vector<uint8_t> huge_claim(bool compressed) {
    std::vector<uint8_t> b(124 + 16 + 1, 0);
    std::memcpy(b.data(), "MComprHD", 8);
    put_be(b, 8, 124, 4);
    put_be(b, 12, 5, 4);
    if (compressed) std::memcpy(&b[16], "cdlz", 4);
    put_be(b, 32, uint64_t(19584) << 21, 8);
    put_be(b, 40, 124, 8);  // map right after the header
    put_be(b, 56, 19584, 4);
    put_be(b, 60, 2448, 4);
    put_be(b, 124, 1, 4);  // a compressed map of one byte
    return b;
}

class ChdAllocTest : public psx_test::TempDirTest {};

TEST_F(ChdAllocTest, HunkCountIsCheckedAgainstTheFileBeforeAllocating) {
    for (bool compressed : {false, true}) {
        psx_test::write_file(dir() / "claim.chd", huge_claim(compressed));
        chd_file *f = nullptr;
        chd_test::alloc_count_start();
        const chd_error e = chd_open((dir() / "claim.chd").c_str(), CHD_OPEN_READ, nullptr, &f);
        const size_t largest = chd_test::alloc_count_stop();
        EXPECT_EQ(e, compressed ? CHDERR_INVALID_DATA : CHDERR_TRUNCATED_FILE);
        EXPECT_EQ(f, nullptr);
        EXPECT_LT(largest, size_t(64) << 10) << "compressed " << compressed;
    }
}

TEST(ChdMapLimit, GrowsWithTheMapAndCoversTheLongestRuns) {
    EXPECT_EQ(chd_map_hunk_limit(0), 274u);
    EXPECT_EQ(chd_map_hunk_limit(3), 8u * 274 + 274);
    // A whole CD (about 17,000 hunks) of identical hunks needs only a few bytes of map.
    EXPECT_GT(chd_map_hunk_limit(24), 17000u);
    std::vector<chd_map_entry> entries;
    const uint8_t bits[1] = {};
    ChdMapParams p{100000, 19584, 2448, 0, 0, 24, 24, 24};
    EXPECT_EQ(chd_decode_map(bits, sizeof bits, p, entries), CHDERR_INVALID_DATA);
    EXPECT_TRUE(entries.empty());
}

}  // namespace
