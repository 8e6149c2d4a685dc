/*
 * Damages a valid CHD in chosen places and checks how the library and the disc reader answer. The
 * fixture has chdman build one small image and keeps its bytes in memory; the tests edit copies of
 * them, write these to the temporary directory and open them. try_image goes through the chd_*
 * calls and reports an error code, while the ISOReader tests see only success or failure. The last
 * test replaces the chosen edits with random ones.
 */
#include "chd_fixtures.h"
#include "disc/image/chd.h"
#include "disc/image/iso_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

using namespace chd_test;
using psx_test::read_file;
using psx_test::write_file;

namespace {

class ChdErrorsTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // A fatal failure here, for example when chdman cannot be run, keeps the test body from
        // starting. The fixed offsets in the tests (metadata at 0x7C and 0xE5, hunk 0 at 332, map
        // at 0x5D5A) belong to this image, so a change to write_tiny or the chdman options can
        // move them.
        ASSERT_TRUE(make_chd(write_tiny(dir()), dir() / "tiny.chd"));
        good = read_file(dir() / "tiny.chd");
    }
    // Opens a modified copy; on success reads every hunk and returns the first error.
    chd_error try_image(const std::vector<uint8_t> &bytes) {
        write_file(dir() / "bad.chd", bytes);
        chd_file *f = nullptr;
        chd_error e = chd_open((dir() / "bad.chd").c_str(), CHD_OPEN_READ, nullptr, &f);
        if (e != CHDERR_NONE) return e;
        std::vector<uint8_t> hunk(chd_get_header(f)->hunkbytes);
        // Stopping at the first failure keeps its code from being overwritten by a later good
        // hunk; the handle is closed either way.
        for (uint32_t i = 0; i < chd_get_header(f)->totalhunks && e == CHDERR_NONE; i++)
            e = chd_read(f, i, hunk.data());
        chd_close(f);
        return e;
    }
    static void put_be(std::vector<uint8_t> &b, size_t at, uint64_t v, int bytes) {
        // Big-endian, high byte first: 2448 * 429 = 0x100650 in 4 bytes is stored as 00 10 06 50.
        for (int i = 0; i < bytes; i++) b[at + i] = uint8_t(v >> (8 * (bytes - 1 - i)));
    }
    std::vector<uint8_t> good;
};

}  // namespace

TEST_F(ChdErrorsTest, EachFaultHasItsOwnCode) {
    // The untouched image must pass first, or the failures below would prove nothing.
    EXPECT_EQ(try_image(good), CHDERR_NONE);
    // Hunk 0 starts with a one-byte ECC bitmap and a two-byte length, so 332 + 3 + 40 lies inside
    // its LZMA data. Writing 0xFE to the bitmap still lets the data decompress, but frame 0 is not
    // rebuilt, so only the hunk CRC notices. The map has a 16-byte header with its CRC at byte 10.
    // For the size limit, 2448 * 429 = 1050192 is the first whole number of frames above 1048576.
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> change;
        chd_error expect;
    } cases[] = {
        {"cut inside the map", [](auto &b) { b.resize(b.size() - 10); }, CHDERR_TRUNCATED_FILE},
        {"cut before the map", [](auto &b) { b.resize(0x5D5A); }, CHDERR_TRUNCATED_FILE},
        {"cut inside the header", [](auto &b) { b.resize(100); }, CHDERR_TRUNCATED_FILE},
        {"map bit flipped", [](auto &b) { b[0x5D5A + 16 + 20] ^= 0x04; }, CHDERR_MAP_CRC_MISMATCH},
        {"map CRC field", [](auto &b) { b[0x5D5A + 10] ^= 0x01; }, CHDERR_MAP_CRC_MISMATCH},
        {"ECC bitmap of hunk 0 cleared", [](auto &b) { b[332] = 0xFE; }, CHDERR_HUNK_CRC_MISMATCH},
        {"LZMA data of hunk 0 damaged", [](auto &b) { b[332 + 3 + 40] ^= 0xFF; }, CHDERR_DECOMPRESSION_ERROR},
        {"unknown codec in slot 3", [](auto &b) { std::memcpy(&b[28], "huff", 4); }, CHDERR_UNKNOWN_CODEC},
        {"codec slot 2 emptied", [](auto &b) { std::memset(&b[24], 0, 4); }, CHDERR_UNKNOWN_CODEC},
        {"parent required", [](auto &b) { b[104] = 1; }, CHDERR_REQUIRES_PARENT},
        {"hunk above 1 MiB", [](auto &b) { put_be(b, 56, 2448 * 429, 4); }, CHDERR_HUNK_TOO_LARGE},
        {"version 4", [](auto &b) { b[15] = 4; }, CHDERR_UNSUPPORTED_VERSION},
        {"bad magic", [](auto &b) { b[0] = 'X'; }, CHDERR_INVALID_FILE},
        {"zero hunk bytes", [](auto &b) { put_be(b, 56, 0, 4); }, CHDERR_INVALID_FILE},
    };
    for (const Case &c : cases) {
        auto bytes = good;
        c.change(bytes);
        chd_error e = try_image(bytes);
        EXPECT_EQ(e, c.expect) << c.what << ": got " << chd_error_string(e);
    }
    EXPECT_STREQ(chd_error_string(CHDERR_MAP_CRC_MISMATCH), "hunk map CRC mismatch");
    chd_file *f = nullptr;
    EXPECT_EQ(chd_open((dir() / "none.chd").c_str(), CHD_OPEN_READ, nullptr, &f), CHDERR_FILE_NOT_FOUND);
}

TEST_F(ChdErrorsTest, ReaderRefusesBrokenImagesAndRetriesFailedHunks) {
    PS1::ISOReader r;
    auto bytes = good;
    bytes[0x5D5A + 16 + 20] ^= 0x04;
    write_file(dir() / "bad.chd", bytes);
    EXPECT_FALSE(r.Open((dir() / "bad.chd").string()));
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.TrackCount(), 0u);

    // A damaged hunk fails only its own reads, every time it is asked for.
    bytes = good;
    bytes[332] = 0xFE;
    write_file(dir() / "bad.chd", bytes);
    ASSERT_TRUE(r.Open((dir() / "bad.chd").string()));
    uint8_t s[2352];
    // Sectors 0 to 7 share hunk 0. Only frame 0 was altered, yet sector 1 fails too, because the
    // CRC covers the whole hunk; sector 8 comes from hunk 1.
    EXPECT_FALSE(r.ReadRawSector(0, s));
    EXPECT_TRUE(r.ReadRawSector(8, s));
    EXPECT_FALSE(r.ReadRawSector(1, s));
}

TEST_F(ChdErrorsTest, TrackMetadataFaults) {
    // The second CHT2 entry says TRACK:3 (a gap in numbering): the open fails.
    auto bytes = good;
    // An entry has a 16-byte header before its text, and "TRACK:" is 6 characters, so this is the
    // track digit. The assertion stops the test if the layout has moved.
    size_t at = 0xE5 + 16 + 6;
    ASSERT_EQ(bytes[at], '2');
    bytes[at] = '3';
    write_file(dir() / "gap.chd", bytes);
    PS1::ISOReader r;
    EXPECT_FALSE(r.Open((dir() / "gap.chd").string()));
    bytes = good;
    std::memcpy(&bytes[0x7C + 16 + 13], "MODE9_RA", 8);  // unknown TYPE
    write_file(dir() / "type.chd", bytes);
    EXPECT_FALSE(r.Open((dir() / "type.chd").string()));
    bytes = good;
    bytes[0x7C] = 'X';  // first entry no longer CHT2/CHTR: no tracks at all
    bytes[0xE5] = 'X';
    write_file(dir() / "none.chd", bytes);
    EXPECT_FALSE(r.Open((dir() / "none.chd").string()));
}

// Seeded random mutations of a valid image through the map decoder, the hunk
// reader and the disc reader: any answer is fine, a crash or hang is not.
// PSX_CHD_FUZZ_SECONDS lengthens the run (default 4 s).
TEST_F(ChdErrorsTest, RandomMutationsNeverCrash) {
    const char *env = std::getenv("PSX_CHD_FUZZ_SECONDS");
    // Text that is not a number gives 0 seconds, so the loop never runs and the final check on
    // runs fails.
    const double seconds = env ? std::atof(env) : 4.0;
    std::mt19937 rng(12345);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int runs = 0, opened = 0;
    while (std::chrono::steady_clock::now() < until) {
        auto bytes = good;
        int edits = 1 + int(rng() % 8);
        for (int i = 0; i < edits; i++) {
            // The file is over 23898 bytes long, so evenly spread edits would seldom hit the
            // 124-byte header; picking a region first gives header, map and metadata a quarter of
            // the edits each.
            size_t region = rng() % 4;
            size_t at = region == 0   ? rng() % 124                               // header
                        : region == 1 ? 0x5D5A + rng() % (bytes.size() - 0x5D5A)  // map
                        : region == 2 ? 0x7C + rng() % (332 - 0x7C)               // metadata
                                      : rng() % bytes.size();                     // anywhere
            bytes[at] = rng() % 3 ? uint8_t(rng()) : uint8_t(bytes[at] ^ (1u << (rng() % 8)));
        }
        // The new length can be 0, so empty files are tried too.
        if (rng() % 10 == 0) bytes.resize(rng() % bytes.size());
        write_file(dir() / "m.chd", bytes);
        PS1::ISOReader r;
        if (r.Open((dir() / "m.chd").string())) {
            opened++;
            uint8_t s[2352];
            // The cap bounds the work when a damaged image claims a huge sector count.
            for (uint32_t lba = 0; lba < std::min<uint32_t>(r.GetSectorCount(), 400); lba += 3) r.ReadRawSector(lba, s);
        }
        // Runs even if the reader refused the image, so the hunk reader also meets files that fail
        // only at track level.
        try_image(bytes);
        runs++;
    }
    RecordProperty("runs", runs);
    std::printf("mutation runs: %d (%d opened)\n", runs, opened);
    EXPECT_GT(runs, 10);
}
