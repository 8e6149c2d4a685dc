/*
 * Opens images and cue sheets written to a temporary folder and checks how the reader lays them
 * out as one run of sectors. Open works out files, tracks and sector sizes; the read, track and
 * sub-channel calls then answer from that layout by LBA. The fixture keeps one reader for the
 * whole test, so several tests call Open again on it and check that nothing of the previous image
 * remains. Times in cue sheets are minutes, seconds and frames at 75 frames a second, so 00:02:00
 * is 150 sectors.
 */
#include "disc/image/iso_reader.h"

#include "tests/disc/disc_image_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using disc_test::numbered_sectors;
using psx_test::write_file;
using psx_test::write_text;

namespace {

class IsoReaderTest : public psx_test::TempDirTest {
protected:
    std::string path(const std::string &name) { return (dir() / name).string(); }
    PS1::ISOReader reader;
};

}  // namespace

TEST_F(IsoReaderTest, SingleFileSectorSizeFollowsLength) {
    // 2352 * 2048 bytes divide evenly by both sector sizes, and the raw size wins. 2048000 / 2352
    // is not whole, so the second image has 2048-byte sectors. In the third, the 100 bytes left
    // after 1000 sectors are not counted.
    struct Case {
        size_t bytes;
        bool raw;
        uint32_t sectors;
    } cases[] = {{2352 * 2048, true, 2048}, {2048 * 1000, false, 1000}, {2048 * 1000 + 100, false, 1000}};
    for (const Case &c : cases) {
        write_file(dir() / "disc.img", std::vector<uint8_t>(c.bytes, 0));
        ASSERT_TRUE(reader.Open(path("disc.img")));
        EXPECT_EQ(reader.GetSectorCount(), c.sectors);
        uint8_t raw[2352], user[2048];
        // An image of 2048-byte sectors has no sync or header bytes to hand out, so a raw read
        // fails on it.
        EXPECT_EQ(reader.ReadRawSector(0, raw), c.raw);
        EXPECT_TRUE(reader.ReadSector(c.sectors - 1, user));
        EXPECT_FALSE(reader.ReadSector(c.sectors, user));
        EXPECT_EQ(reader.TrackCount(), 1u);
        EXPECT_EQ(reader.TrackStartLBA(1), 0u);
        EXPECT_FALSE(reader.TrackIsAudio(1));
        EXPECT_EQ(reader.GetVolumeID(), "");  // no ISO 9660 volume: still open
        EXPECT_EQ(reader.GetBinPath(), path("disc.img"));
    }
}

TEST_F(IsoReaderTest, CueWithTwoFilesReadsAcrossTheBoundary) {
    auto first = numbered_sectors(1000, 2352, 0);
    auto second = numbered_sectors(500, 2352, 1000);
    write_file(dir() / "t1.bin", first);
    write_file(dir() / "t2.bin", second);
    write_text(dir() / "game.cue",
               "FILE \"t1.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
               "FILE \"t2.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n");
    ASSERT_TRUE(reader.Open(path("game.cue")));
    EXPECT_EQ(reader.GetSectorCount(), 1500u);
    EXPECT_EQ(reader.GetBinPath(), path("t1.bin"));
    EXPECT_EQ(reader.TrackCount(), 2u);
    // The second file follows the 1000 sectors of the first. Its INDEX 00 at 0 gives 1000 + 0, and
    // its INDEX 01 at 00:02:00 gives 1000 + 150 = 1150.
    EXPECT_EQ(reader.TrackPregapLBA(2), 1000u);
    EXPECT_EQ(reader.TrackStartLBA(2), 1150u);
    EXPECT_TRUE(reader.TrackIsAudio(2));
    // A track number that does not exist answers 0, which is also a valid start, so the value
    // alone does not tell the two apart.
    EXPECT_EQ(reader.TrackStartLBA(9), 0u);

    uint8_t raw[2352], user[2048];
    // The first and last sector of each file, where an error of one in the boundary would show.
    for (uint32_t lba : {0u, 999u, 1000u, 1499u}) {
        ASSERT_TRUE(reader.ReadRawSector(lba, raw)) << lba;
        const auto &src = lba < 1000 ? first : second;
        // The LBA is turned into an offset within its own file: 1000 becomes sector 0 of the
        // second file, and 1499 becomes sector 499.
        size_t at = size_t(lba < 1000 ? lba : lba - 1000) * 2352;
        EXPECT_EQ(0, std::memcmp(raw, &src[at], 2352)) << lba;
        ASSERT_TRUE(reader.ReadSector(lba, user));
        // The 24-byte skip is expected for LBA 1000 and 1499 too, although they belong to an audio
        // track: the track type does not change where ReadSector takes its data.
        EXPECT_EQ(0, std::memcmp(user, &src[at + 24], 2048)) << lba;
    }
    EXPECT_FALSE(reader.ReadRawSector(1500, raw));
    EXPECT_TRUE(reader.ReadRawSector(3, raw));  // a failed read never blocks the next
    EXPECT_FALSE(reader.ReadSector(0, nullptr));
}

// An image cut short: the tracks its cue sheet names past the end of the
// file are listed, the data track still reads, and nothing is said of a
// whole image.
TEST_F(IsoReaderTest, AShortImageNamesTheTracksItDoesNotHold) {
    // With 200 sectors, track 2 has its INDEX 00 (150) inside the file but its INDEX 01 (300) past
    // the end. It still counts as not held, so the start of the track decides and not its pregap.
    // Track 3 at 750 is past the end as well.
    write_file(dir() / "cut.bin", numbered_sectors(200, 2352, 0));
    const std::string sheet =
        "FILE \"cut.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
        " TRACK 02 AUDIO\n  INDEX 00 00:02:00\n  INDEX 01 00:04:00\n"
        " TRACK 03 AUDIO\n  INDEX 01 00:10:00\n";
    write_text(dir() / "cut.cue", sheet);
    ASSERT_TRUE(reader.Open(path("cut.cue")));
    ASSERT_EQ(reader.TracksPastTheImage().size(), 2u);
    EXPECT_EQ(reader.TracksPastTheImage()[0].number, 2);
    EXPECT_EQ(reader.ShortImageNote(), "the disc image is shorter than its cue sheet: " + path("cut.bin") +
                                           " does not hold tracks 2, 3; the game plays on without them");
    uint8_t raw[2352];
    EXPECT_TRUE(reader.ReadRawSector(199, raw));
    EXPECT_FALSE(reader.ReadRawSector(300, raw));

    write_file(dir() / "cut.bin", numbered_sectors(1000, 2352, 0));  // track 3 starts at 750
    // Opening the longer file again must also drop the list and the note left by the first Open.
    ASSERT_TRUE(reader.Open(path("cut.cue")));
    EXPECT_TRUE(reader.TracksPastTheImage().empty());
    EXPECT_EQ(reader.ShortImageNote(), "");
}

TEST_F(IsoReaderTest, MixedSectorSizesInOneCue) {
    write_file(dir() / "a.iso", numbered_sectors(20, 2048, 0));
    write_file(dir() / "b.bin", numbered_sectors(10, 2352, 20));
    // Unquoted names, one-digit numbers and a FILE without any TRACK are accepted. The second file
    // still adds its sectors: 20 + 10 = 30.
    write_text(dir() / "game.cue", "FILE a.iso BINARY\nTRACK 1 MODE1/2048\nINDEX 1 0:0:0\nFILE b.bin BINARY\n");
    ASSERT_TRUE(reader.Open(path("game.cue")));
    EXPECT_EQ(reader.GetSectorCount(), 30u);
    uint8_t raw[2352];
    // Whether a raw read works depends on the file that holds the sector: 19 is the last 2048-byte
    // sector, and 20 the first raw one.
    EXPECT_FALSE(reader.ReadRawSector(19, raw));
    EXPECT_TRUE(reader.ReadRawSector(20, raw));
    EXPECT_EQ(reader.SegmentForLBA(25)->path, path("b.bin"));
}

TEST_F(IsoReaderTest, RefusedImagesLeaveTheReaderClosed) {
    write_file(dir() / "ok.bin", std::vector<uint8_t>(2352 * 20, 0));
    write_file(dir() / "empty.bin", {});
    write_file(dir() / "short.bin", std::vector<uint8_t>(2047, 0));  // less than one whole sector
    // The first file is good here and in missing.cue, so one bad entry refuses the whole sheet.
    write_text(dir() / "wave.cue", "FILE ok.bin BINARY\nFILE song.wav WAVE\n");
    write_text(dir() / "nofile.cue", "TRACK 01 MODE1/2352\nINDEX 01 00:00:00\n");
    write_text(dir() / "missing.cue", "FILE ok.bin BINARY\nFILE gone.bin BINARY\n");
    write_text(dir() / "empty.cue", "FILE empty.bin BINARY\n");
    for (const char *name :
         {"wave.cue", "nofile.cue", "missing.cue", "empty.cue", "empty.bin", "short.bin", "absent.bin"}) {
        // A good image is opened before each refusal, so the zero counts below show that the
        // failed Open closed it and that the reader did not merely start empty.
        ASSERT_TRUE(reader.Open(path("ok.bin")));
        EXPECT_FALSE(reader.Open(path(name))) << name;
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_EQ(reader.TrackCount(), 0u);
        EXPECT_EQ(reader.GetSectorCount(), 0u);
        uint8_t q[12];
        bool flag = false;
        EXPECT_FALSE(reader.ReadSubChannelQ(0, q, &flag));
        EXPECT_FALSE(flag);
    }
}

TEST_F(IsoReaderTest, SubChannelQ) {
    write_file(dir() / "disc.bin", std::vector<uint8_t>(2352 * 10, 0));
    ASSERT_TRUE(reader.Open(path("disc.bin")));
    uint8_t q[12];
    bool flag = false;
    ASSERT_TRUE(reader.ReadSubChannelQ(0, q, &flag));
    EXPECT_TRUE(flag);
    // Byte 0 is 0x41 for a data track, then come track and index. Bytes 3 to 5 are the time within
    // the track, and bytes 6 to 8 the absolute time, which is the LBA plus 150: LBA 0 gives
    // 00:02:00.
    const uint8_t lba0[12] = {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x30, 0x20};
    EXPECT_EQ(0, std::memcmp(q, lba0, 12));

    // Two tracks: the pregap of track 2 still reports track 1, counting on.
    write_file(dir() / "t1.bin", std::vector<uint8_t>(2352 * 1000, 0));
    write_file(dir() / "t2.bin", std::vector<uint8_t>(2352 * 500, 0));
    write_text(dir() / "game.cue",
               "FILE t1.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
               "FILE t2.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n");
    ASSERT_TRUE(reader.Open(path("game.cue")));
    // LBA 1100 lies in the pregap, 1000 to 1149. The time is 1100 = 14 * 75 + 50, written as BCD,
    // so 14 seconds appear as 0x14.
    ASSERT_TRUE(reader.ReadSubChannelQ(1100, q, &flag));
    EXPECT_EQ(q[0], 0x41);
    EXPECT_EQ(q[1], 0x01);
    EXPECT_EQ(q[2], 0x01);
    EXPECT_EQ(q[3], 0x00);  // 1100 frames = 00:14:50
    EXPECT_EQ(q[4], 0x14);
    EXPECT_EQ(q[5], 0x50);
    // This is LBA 5728, far past the 1500 sectors of the image, and the call still succeeds: the
    // block is worked out from the track list and not read from the files. Relative to 1150 it is
    // 4578 frames, or 1 * 4500 + 1 * 75 + 3.
    ASSERT_TRUE(reader.ReadSubChannelQ(1150 + 75 * 61 + 3, q, &flag));
    EXPECT_EQ(q[0], 0x01);  // audio
    EXPECT_EQ(q[1], 0x02);
    EXPECT_EQ(q[3], 0x01);  // relative 01:01:03
    EXPECT_EQ(q[4], 0x01);
    EXPECT_EQ(q[5], 0x03);
    uint32_t abs = 1150 + 75 * 61 + 3 + 150;
    // 5878 / 4500 = 1 minute, packed as BCD: tens in the high four bits, units in the low four,
    // here 0x01.
    EXPECT_EQ(q[6], ((abs / 4500 / 10) << 4 | abs / 4500 % 10));
    EXPECT_FALSE(reader.ReadSubChannelQ(0, q, nullptr));
}
