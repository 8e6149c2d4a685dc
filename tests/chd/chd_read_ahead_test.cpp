// Hunks decoded ahead on worker threads give the reader the bytes it would
// have decoded itself, in every order of reading and with any number of
// workers; a damaged hunk fails each of its reads, whoever decoded it.
#include "disc/image/chd_read_ahead.h"
#include "chd_fixtures.h"
#include "disc/image/chd.h"
#include "disc/image/iso_reader.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace chd_test;

namespace {

class ChdReadAheadTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        psx_test::TempDirTest::SetUp();
        std::vector<uint8_t> bin;
        for (uint32_t lba = 0; lba < kData; lba++) append(bin, form1_sector(lba, lba == kData - 1));
        append(bin, audio_sectors(kAudio, 5));
        psx_test::write_file(dir() / "disc.bin", bin);
        psx_test::write_text(dir() / "disc.cue",
                             "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                             "  TRACK 02 AUDIO\n    INDEX 01 00:08:00\n");
        ASSERT_TRUE(make_chd(dir() / "disc.cue", dir() / "disc.chd"));
        workers_before_ = chd_read_ahead_workers();
    }
    void TearDown() override {
        chd_set_read_ahead_workers(workers_before_);
        psx_test::TempDirTest::TearDown();
    }
    static constexpr uint32_t kData = 600, kAudio = 300;  // about 113 hunks of 8 frames
    unsigned workers_before_ = 0;
};

TEST_F(ChdReadAheadTest, EveryOrderReadsTheSameBytesWithAnyNumberOfWorkers) {
    PS1::ISOReader bin;
    ASSERT_TRUE(bin.Open((dir() / "disc.cue").string()));
    const uint32_t n = bin.GetSectorCount();
    std::vector<std::vector<uint8_t>> want(n, std::vector<uint8_t>(2352));
    for (uint32_t lba = 0; lba < n; lba++) ASSERT_TRUE(bin.ReadRawSector(lba, want[lba].data()));

    std::vector<uint32_t> forward(n), backward(n), runs;
    for (uint32_t i = 0; i < n; i++) forward[i] = i, backward[i] = n - 1 - i;
    // Runs broken by seeks back and far ahead, and a run into the last sector.
    for (uint32_t start : {0u, 300u, 40u, 800u, 41u, 500u})
        for (uint32_t i = 0; i < 120 && start + i < n; i++) runs.push_back(start + i);
    for (uint32_t i = n - 50; i < n; i++) runs.push_back(i);
    const struct {
        const char *name;
        const std::vector<uint32_t> &order;
    } orders[] = {{"forward", forward}, {"backward", backward}, {"runs and seeks", runs}};

    for (unsigned workers : {0u, 1u, 4u}) {
        chd_set_read_ahead_workers(workers);
        for (const auto &o : orders) {
            PS1::ISOReader chd;
            ASSERT_TRUE(chd.Open((dir() / "disc.chd").string()));
            ASSERT_EQ(chd.GetSectorCount(), n);
            uint8_t got[2352];
            for (uint32_t lba : o.order) {
                ASSERT_TRUE(chd.ReadRawSector(lba, got)) << o.name << " workers " << workers << " LBA " << lba;
                ASSERT_EQ(0, std::memcmp(got, want[lba].data(), 2352))
                    << o.name << " workers " << workers << " LBA " << lba;
            }
        }
    }
}

TEST_F(ChdReadAheadTest, ADamagedHunkFailsEachReadAndTheRestStillRead) {
    // Damage the compressed bytes of one stored hunk in the data track.
    chd_file *f = nullptr;
    ASSERT_EQ(chd_open((dir() / "disc.chd").c_str(), CHD_OPEN_READ, nullptr, &f), CHDERR_NONE);
    uint32_t bad = 0;
    chd_map_entry e{};
    for (uint32_t h = 20; h < kData / 8; h++)  // unique sectors: no other hunk copies it
        if (chd_get_map_entry(f, h, &e) == CHDERR_NONE && e.type <= 3 && e.length > 16) {
            bad = h;
            break;
        }
    chd_close(f);
    ASSERT_NE(bad, 0u);
    {
        std::fstream file(dir() / "disc.chd", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(e.offset + e.length / 2));
        file.put(char(0x5A));
        file.seekp(std::streamoff(e.offset + e.length / 2 + 1));
        file.put(char(0xA5));
    }
    const uint32_t first = bad * 8, last = first + 7;  // the damaged hunk's sectors
    for (unsigned workers : {0u, 3u}) {
        chd_set_read_ahead_workers(workers);
        PS1::ISOReader chd;
        ASSERT_TRUE(chd.Open((dir() / "disc.chd").string()));
        uint8_t got[2352];
        for (int pass = 0; pass < 2; pass++)
            for (uint32_t lba = 0; lba < chd.GetSectorCount(); lba++)
                EXPECT_EQ(chd.ReadRawSector(lba, got), lba < first || lba > last)
                    << "workers " << workers << " pass " << pass << " LBA " << lba;
    }
}

}  // namespace
