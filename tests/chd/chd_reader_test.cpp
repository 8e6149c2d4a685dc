/*
 * Writes small cue/bin discs into a temporary folder, converts them with make_chd and checks that
 * PS1::ISOReader gives the same disc from the CHD as from the source. expect_same_disc does most
 * of this by opening both and comparing track layout, raw sectors and user data, with the cue as
 * the reference. Another test goes below the reader and compares the hunk map and track metadata
 * with fixed values. The rest vary codec, hunk size, track type and the way a pregap is stored.
 * The source files and the cue must be on disk before make_chd runs, and its result is asserted
 * before the CHD is opened.
 */
#include "chd_fixtures.h"
#include "disc/image/chd.h"
#include "disc/image/iso_reader.h"

#include <gtest/gtest.h>

using namespace chd_test;
using psx_test::write_file;
using psx_test::write_text;

namespace {

class ChdReaderTest : public psx_test::TempDirTest {
protected:
    // Every LBA of the cue reads the same raw bytes from the CHD, and the CHD's
    // user data is the raw sector's from `data_offset` (16 for Mode 1, 24 for
    // Mode 2; audio always 24).
    void expect_same_disc(const fs::path &cue, const fs::path &chd, uint32_t data_offset = 24) {
        PS1::ISOReader a, b;
        ASSERT_TRUE(a.Open(cue.string()));
        ASSERT_TRUE(b.Open(chd.string())) << chd;
        // Both counts are asserted rather than expected, because the loops below are bounded by
        // the cue's counts and would ask the CHD reader for tracks or sectors it does not have.
        ASSERT_EQ(a.GetSectorCount(), b.GetSectorCount());
        ASSERT_EQ(a.TrackCount(), b.TrackCount());
        for (int t = 1; t <= int(a.TrackCount()); t++) {
            EXPECT_EQ(a.TrackStartLBA(t), b.TrackStartLBA(t)) << t;
            EXPECT_EQ(a.TrackIsAudio(t), b.TrackIsAudio(t)) << t;
        }
        uint8_t x[2352], y[2352];
        for (uint32_t lba = 0; lba < a.GetSectorCount(); lba++) {
            ASSERT_TRUE(a.ReadRawSector(lba, x) && b.ReadRawSector(lba, y)) << lba;
            ASSERT_EQ(0, std::memcmp(x, y, 2352)) << chd << " raw LBA " << lba;
            uint8_t user[2048];
            ASSERT_TRUE(b.ReadSector(lba, user)) << lba;
            // The offset is picked per sector: once track 2 is audio, each LBA from its pregap on
            // uses 24, whatever the caller passed. With data_offset 16 and a pregap at LBA 100,
            // sector 99 is compared from byte 16 and sector 100 from byte 24. Only track 2 is
            // consulted, so a disc with a data track after the audio would need another rule.
            uint32_t at = b.TrackIsAudio(2) && lba >= b.TrackPregapLBA(2) ? 24 : data_offset;
            ASSERT_EQ(0, std::memcmp(user, x + at, 2048)) << chd << " LBA " << lba;
        }
        // Valid LBAs run from 0 to the count minus one, so the count itself is the first that must
        // be refused.
        EXPECT_FALSE(b.ReadRawSector(b.GetSectorCount(), y));
    }
};

}  // namespace

TEST_F(ChdReaderTest, WorkedExampleMapAndSectors) {
    fs::path cue = write_tiny(dir());
    ASSERT_TRUE(make_chd(cue, dir() / "tiny.chd"));
    chd_file *f = nullptr;
    ASSERT_EQ(chd_open((dir() / "tiny.chd").c_str(), CHD_OPEN_READ, nullptr, &f), CHDERR_NONE);
    const chd_header *h = chd_get_header(f);
    // The numbers fit together: 64 data frames and 96 audio frames make 160, at 2448 bytes each
    // that is 391680, and 8 frames per hunk (19584 bytes) give 20 hunks.
    EXPECT_EQ(h->totalhunks, 20u);
    EXPECT_EQ(h->hunkbytes, 19584u);
    EXPECT_EQ(h->logicalbytes, 391680u);
    // For the compressed hunks, each offset is the previous offset plus the previous length: 332 +
    // 403 = 735. Type 5 rows refer to another hunk, so their offset is a hunk number, not a file
    // position. Hunks 8 to 11 hold the 32 silent pregap frames; 8 is stored and 9 to 11 point back
    // to it, which is why 12 continues at 3568 + 41 = 3609.
    struct Row {
        uint8_t type;
        uint32_t length;
        uint64_t offset;
        uint16_t crc;
    } expect[20] = {{0, 403, 332, 0xA843},
                    {0, 404, 735, 0xC60C},
                    {0, 403, 1139, 0x2165},
                    {0, 405, 1542, 0x78B1},
                    {0, 405, 1947, 0x8957},
                    {0, 405, 2352, 0xF363},
                    {0, 403, 2757, 0xF90F},
                    {0, 408, 3160, 0xA522},
                    {2, 41, 3568, 0xEF26},
                    {5, 0, 8, 0},
                    {5, 0, 8, 0},
                    {5, 0, 8, 0},
                    {2, 1587, 3609, 0xCFC0},
                    {1, 3486, 5196, 0x46A4},
                    {2, 1587, 8682, 0xB32C},
                    {1, 3485, 10269, 0xA988},
                    {2, 1587, 13754, 0x57BC},
                    {2, 3485, 15341, 0x3789},
                    {1, 3485, 18826, 0xD02A},
                    {2, 1587, 22311, 0x11E4}};
    std::vector<uint8_t> hunk(h->hunkbytes);
    for (uint32_t i = 0; i < 20; i++) {
        chd_map_entry e;
        ASSERT_EQ(chd_get_map_entry(f, i, &e), CHDERR_NONE);
        EXPECT_EQ(e.type, expect[i].type) << i;
        EXPECT_EQ(e.length, expect[i].length) << i;
        EXPECT_EQ(e.offset, expect[i].offset) << i;
        EXPECT_EQ(e.crc, expect[i].crc) << i;
        EXPECT_EQ(chd_read(f, i, hunk.data()), CHDERR_NONE) << i;
    }
    EXPECT_EQ(chd_read(f, 20, hunk.data()), CHDERR_HUNK_OUT_OF_RANGE);
    char meta[256] = {};
    uint32_t len = 0, tag = 0;
    uint8_t flags = 0;
    // The index counts from 0, so 1 is the second track. The length limit of 255 leaves the last
    // byte of the zeroed buffer as a terminator.
    ASSERT_EQ(chd_get_metadata(f, CHD_CDROM_TRACK_METADATA2_TAG, 1, meta, 255, &len, &tag, &flags), CHDERR_NONE);
    // The text has 86 characters; the stored length also counts its terminating zero.
    EXPECT_EQ(len, 87u);
    EXPECT_EQ(flags, 1);
    EXPECT_STREQ(meta, "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:96 PREGAP:32 PGTYPE:VAUDIO PGSUB:NONE POSTGAP:0");
    EXPECT_EQ(chd_get_metadata(f, CHD_CDROM_TRACK_METADATA2_TAG, 2, meta, 255, &len, nullptr, nullptr),
              CHDERR_METADATA_NOT_FOUND);
    chd_close(f);

    PS1::ISOReader r;
    // The second Open runs only if the upper-case name is not accepted. By either route GetBinPath
    // must report the name the file has on disk.
    ASSERT_TRUE(r.Open((dir() / "TINY.CHD").string()) || r.Open((dir() / "tiny.chd").string()));
    // The metadata's 96 frames include the 32 of the pregap, so the pregap starts at 64 and INDEX
    // 01 at 64 + 32 = 96.
    EXPECT_EQ(r.TrackPregapLBA(2), 64u);
    EXPECT_EQ(r.TrackStartLBA(2), 96u);
    EXPECT_EQ(r.GetBinPath(), (dir() / "tiny.chd").string());
    // Audio comes back little-endian; user data of an audio sector starts at byte 24.
    uint8_t raw[2352], user[2048];
    auto saw = audio_sectors(64);
    // LBA 97 is the second sector after the track start at 96, hence byte 2352 of the generated
    // audio.
    ASSERT_TRUE(r.ReadRawSector(97, raw));
    EXPECT_EQ(0, std::memcmp(raw, &saw[2352], 2352));
    ASSERT_TRUE(r.ReadSector(97, user));
    EXPECT_EQ(0, std::memcmp(user, &saw[2352 + 24], 2048));
    expect_same_disc(cue, dir() / "tiny.chd");
}

TEST_F(ChdReaderTest, CodecsAndHunkSizesReadBackSectorIdentical) {
    // 100 Mode 1 sectors (ECC stripped and rebuilt), then 60 audio frames with a
    // stored pregap: well above the 12 hunks chdman needs at 8 frames per hunk.
    std::vector<uint8_t> data, audio;
    for (uint32_t lba = 0; lba < 100; lba++) append(data, mode1_sector(lba));
    // The 150 zero sectors are the stored pregap: INDEX 01 at 00:02:00 is 2 seconds at 75 frames
    // each.
    audio.resize(150 * 2352, 0);
    append(audio, audio_sectors(60, 7));
    write_file(dir() / "data.bin", data);
    write_file(dir() / "audio.bin", audio);
    write_text(dir() / "disc.cue",
               "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
               "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
    // Hunk sizes must be whole multiples of the 2448-byte CD frame. The values used here hold 1,
    // 8, 16 and 27 frames, so sectors are also looked up with a divisor that is not a power of
    // two.
    struct Case {
        const char *codec;
        const char *hunk_bytes;
    } cases[] = {{"cdlz", "19584"}, {"cdzl", "19584"}, {"cdfl", "19584"}, {"cdlz,cdzl,cdfl", "2448"},
                 {"cdzl", "66096"}, {"cdlz", "66096"}, {"cdfl", "39168"}, {"none", "19584"}};
    int n = 0;
    for (const Case &c : cases) {
        // A new name per case keeps a conversion from meeting the output of an earlier one.
        fs::path chd = dir() / ("disc" + std::to_string(n++) + ".chd");
        ASSERT_TRUE(make_chd(dir() / "disc.cue", chd, {"-c", c.codec, "-hs", c.hunk_bytes})) << c.codec;
        expect_same_disc(dir() / "disc.cue", chd, 16);
    }
}

TEST_F(ChdReaderTest, TrackTypesAndUserDataOffsets) {
    // MODE1/2048 becomes a cooked MODE1 track: user data at byte 0 of the frame,
    // and raw reads fail so the drive falls back to user data.
    std::vector<uint8_t> cooked;
    for (uint32_t lba = 0; lba < 120; lba++) {
        // Cuts the 2048 user bytes out of a raw Mode 1 sector, skipping its 12 sync and 4 header
        // bytes.
        auto s = mode1_sector(lba);
        cooked.insert(cooked.end(), s.begin() + 16, s.begin() + 16 + 2048);
    }
    write_file(dir() / "cooked.iso", cooked);
    write_text(dir() / "cooked.cue", "FILE \"cooked.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    ASSERT_TRUE(make_chd(dir() / "cooked.cue", dir() / "cooked.chd"));
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir() / "cooked.chd").string()));
    // Sized for a raw sector although ReadSector fills only 2048 bytes, because ReadRawSector gets
    // the same buffer. The comparison therefore has to come before the raw read.
    uint8_t buf[2352];
    for (uint32_t lba : {0u, 57u, 119u}) {
        ASSERT_TRUE(r.ReadSector(lba, buf));
        EXPECT_EQ(0, std::memcmp(buf, &cooked[size_t(lba) * 2048], 2048)) << lba;
        EXPECT_FALSE(r.ReadRawSector(lba, buf));
    }

    // A PlayStation disc made by the test-disc tool: MODE2_RAW with XA Form 2.
    std::vector<uint8_t> bin;
    for (uint32_t lba = 0; lba < 110; lba++) append(bin, form1_sector(lba, lba == 109));
    write_file(dir() / "ps.bin", bin);
    write_text(dir() / "ps.cue", "FILE \"ps.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    ASSERT_TRUE(make_chd(dir() / "ps.cue", dir() / "ps.chd"));
    expect_same_disc(dir() / "ps.cue", dir() / "ps.chd");
}

TEST_F(ChdReaderTest, UnstoredPregapReadsAsZeros) {
    std::vector<uint8_t> data;
    // The count of 98 is deliberately not a multiple of 4: CHD pads each track to a multiple of
    // four frames, so the audio starts at frame 100 while its LBA is something else.
    for (uint32_t lba = 0; lba < 98; lba++) append(data, form1_sector(lba));
    write_file(dir() / "d.bin", data);
    write_file(dir() / "a.bin", audio_sectors(50));
    write_text(dir() / "gap.cue",
               "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"a.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
    ASSERT_TRUE(make_chd(dir() / "gap.cue", dir() / "gap.chd"));
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir() / "gap.chd").string()));
    // PREGAP takes up 150 sectors on the disc but no bytes in a.bin, so the audio starts at 98 +
    // 150 = 248 and the disc ends after LBA 297.
    EXPECT_EQ(r.GetSectorCount(), 98u + 150 + 50);
    EXPECT_EQ(r.TrackPregapLBA(2), 98u);
    EXPECT_EQ(r.TrackStartLBA(2), 248u);
    uint8_t buf[2352];
    // LBA 100 lies in the gap, yet frame 100 of the CHD holds the first audio frame. A reader that
    // used the LBA as the frame number would return that frame instead of silence.
    ASSERT_TRUE(r.ReadRawSector(100, buf));
    EXPECT_TRUE(std::all_of(buf, buf + 2352, [](uint8_t b) { return b == 0; }));
    auto audio = audio_sectors(50);
    ASSERT_TRUE(r.ReadRawSector(248 + 49, buf));
    EXPECT_EQ(0, std::memcmp(buf, &audio[49 * 2352], 2352));  // second track's frames begin at frame 100
    uint8_t q[12];
    bool valid;
    ASSERT_TRUE(r.ReadSubChannelQ(200, q, &valid));
    EXPECT_EQ(q[1], 0x01);  // the pregap still counts as track 1
}
