/*
 * Builds small ISO 9660 images in memory, writes them to disc.bin and checks what ISOReader finds
 * in them. The fixture prepares one file tree; a test may change the builder before build(), or
 * patch single bytes of the finished image, and then calls open(). Wrapping the same image in raw
 * sectors lets one set of checks cover both sector sizes. The later tests damage descriptors,
 * records and lengths to see that lookups fail cleanly and do not read outside the image.
 */
#include "disc/image/iso_reader.h"

#include "tests/disc/disc_image_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

using disc_test::bytes_of;
using disc_test::IsoBuilder;
using psx_test::write_file;

namespace {

class Iso9660Test : public psx_test::TempDirTest {
protected:
    // Covers a file larger than one sector, an empty one and one two folders down. The last is
    // there to show where path lookup stops.
    void SetUp() override {
        TempDirTest::SetUp();
        builder.add_file("SYSTEM.CNF", bytes_of("BOOT = cdrom:\\SLUS_000.01;1\r\n"));
        builder.add_file("SLUS_000.01", exe_bytes());
        builder.add_file("DATA/LEVEL1.BIN", std::vector<uint8_t>(3000, 0x5A));
        builder.add_file("DATA/EMPTY.BIN", {});
        builder.add_file("DATA/DEEP/FILE.BIN", bytes_of("deep"));
    }
    static std::vector<uint8_t> exe_bytes() {
        std::vector<uint8_t> v(2048 + 4096);
        for (size_t i = 0; i < v.size(); i++) v[i] = uint8_t(i * 13);
        return v;
    }
    // Writes the image as plain 2048-byte sectors or in raw form and opens it with the shared
    // reader. Opening again replaces the image, so earlier entries and sector numbers should not
    // be carried over.
    bool open(const std::vector<uint8_t> &image, bool raw) {
        write_file(dir() / "disc.bin", raw ? disc_test::to_raw(image) : image);
        return reader.Open((dir() / "disc.bin").string());
    }
    std::vector<std::string> names(const std::vector<PS1::ISOFileEntry> &list) {
        std::vector<std::string> out;
        for (auto &e : list) out.push_back(e.name);
        return out;
    }
    IsoBuilder builder;
    PS1::ISOReader reader;
};

}  // namespace

TEST_F(Iso9660Test, FindsFilesAtRootAndOneLevelDownInBothSectorSizes) {
    builder.set_volume_id("MY GAME ");
    auto image = builder.build();
    for (bool raw : {false, true}) {
        ASSERT_TRUE(open(image, raw));
        // Blanks are dropped from inside the name too, not just at its end: "MY GAME " becomes
        // "MYGAME".
        EXPECT_EQ(reader.GetVolumeID(), "MYGAME");
        PS1::ISOFileEntry e;
        for (const char *p : {"SYSTEM.CNF", "system.cnf", "/SYSTEM.CNF", "\\SYSTEM.CNF"}) {
            ASSERT_TRUE(reader.FindFile(p, e)) << p;
            EXPECT_EQ(e.name, "SYSTEM.CNF");
            EXPECT_FALSE(e.is_directory);
        }
        // Names are stored as "SYSTEM.CNF;1" but the version is cut off when a record is decoded,
        // so a path that includes it matches nothing.
        EXPECT_FALSE(reader.FindFile("SYSTEM.CNF;1", e));
        ASSERT_TRUE(reader.FindFile("DATA\\level1.bin", e));
        EXPECT_EQ(e.data_length, 3000u);
        ASSERT_TRUE(reader.FindFile("DATA", e));
        EXPECT_TRUE(e.is_directory);
        EXPECT_FALSE(reader.FindFile("DATA/DEEP/FILE.BIN", e));  // two levels at most
        EXPECT_FALSE(reader.FindFile("NOPE.BIN", e));

        char cnf[64] = {};
        // The return value is the file's 29 bytes, not the buffer size. The zeroed array ends the
        // text for the string comparison below.
        EXPECT_EQ(reader.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t *>(cnf), sizeof cnf), 29u);
        EXPECT_STREQ(cnf, "BOOT = cdrom:\\SLUS_000.01;1\r\n");
        std::vector<uint8_t> exe(8192);
        ASSERT_EQ(reader.ReadFile("SLUS_000.01", exe.data(), exe.size()), 6144u);
        exe.resize(6144);
        EXPECT_EQ(exe, exe_bytes());
        EXPECT_EQ(reader.GetFileSize("SLUS_000.01"), 6144u);
        EXPECT_EQ(reader.GetFileSize("MISSING"), 0u);
        std::vector<uint8_t> part(2047);
        // The buffer is smaller than the 3000-byte file and one byte short of a sector, so the
        // copy has to stop in the middle of a sector.
        EXPECT_EQ(reader.ReadFile("DATA/LEVEL1.BIN", part.data(), 2047), 2047u);
        EXPECT_EQ(part[2046], 0x5A);
        EXPECT_EQ(reader.ReadFile("DATA/EMPTY.BIN", part.data(), 2047), 0u);
        EXPECT_EQ(reader.ReadFile("SYSTEM.CNF", nullptr, 10), 0u);

        // The "." and ".." records are left out of listings.
        EXPECT_EQ(names(reader.ListFiles("")), (std::vector<std::string>{"DATA", "SLUS_000.01", "SYSTEM.CNF"}));
        EXPECT_EQ(names(reader.ListFiles("data")), (std::vector<std::string>{"DEEP", "EMPTY.BIN", "LEVEL1.BIN"}));
        // A path that names a file gives an empty list, the same as one that does not exist.
        EXPECT_TRUE(reader.ListFiles("SYSTEM.CNF").empty());
    }
}

TEST_F(Iso9660Test, DirectorySpillingIntoASecondSector) {
    builder.pad_root_records(60);  // records no longer fit one sector: padding, then sector 2
    ASSERT_TRUE(open(builder.build(), false));
    PS1::ISOFileEntry e;
    EXPECT_TRUE(reader.FindFile("SYSTEM.CNF", e));
    EXPECT_TRUE(reader.FindFile("PAD59.DAT", e));
    // 60 padding files plus DATA, SLUS_000.01 and SYSTEM.CNF make 63. Records never cross a sector
    // border, so the walk must skip the zero bytes at the end of the first sector.
    EXPECT_EQ(reader.ListFiles("").size(), 63u);
}

TEST_F(Iso9660Test, NoVolumeDescriptorMeansEveryLookupFails) {
    auto image = builder.build();
    // Sector 16 holds the first volume descriptor and its first byte is the type, where 1 means
    // primary.
    image[16 * 2048] = 2;  // not a primary volume descriptor
    ASSERT_TRUE(open(image, false));
    EXPECT_EQ(reader.GetVolumeID(), "");
    EXPECT_EQ(reader.GetRootDirectory(), 0u);
    PS1::ISOFileEntry e;
    EXPECT_FALSE(reader.FindFile("SYSTEM.CNF", e));
    EXPECT_TRUE(reader.ListFiles("").empty());
}

TEST_F(Iso9660Test, CorruptRecordsAreSkippedOrRefused) {
    auto image = builder.build();
    // The root directory record starts at byte 156 of the descriptor and its sector number 2 bytes
    // later. Only the low byte is read, which is enough while the number is below 256.
    uint32_t root_lba = image[16 * 2048 + 158];
    auto find_record = [&](const std::string &id) {
        auto start = image.begin() + root_lba * 2048;
        auto it = std::search(start, start + 2048, id.begin(), id.end());
        // The identifier starts 33 bytes into a directory record, so stepping back by 33 gives the
        // start of the record.
        return size_t(it - image.begin()) - 33;
    };
    // An identifier longer than its record is not decoded (and never read past).
    size_t cnf = find_record("SYSTEM.CNF;1");
    // Byte 32 is the identifier's length. The record's own length is left intact, so the walk can
    // still step to the next one, which is why SLUS_000.01 is found.
    image[cnf + 32] = 200;
    ASSERT_TRUE(open(image, false));
    PS1::ISOFileEntry e;
    EXPECT_FALSE(reader.FindFile("SYSTEM.CNF", e));
    EXPECT_TRUE(reader.FindFile("SLUS_000.01", e));

    // A record length of 0 at a sector start ends the walk.
    uint8_t rec[64] = {};
    EXPECT_FALSE(reader.ParseDirectoryRecord(rec, e));
    // A length of 32 does not even cover the 33 fixed bytes. The next case has a good length but
    // an empty identifier.
    rec[0] = 32;
    EXPECT_FALSE(reader.ParseDirectoryRecord(rec, e));
    rec[0] = 40;
    rec[32] = 0;
    EXPECT_FALSE(reader.ParseDirectoryRecord(rec, e));
    // A one-byte identifier of value 1 is how ISO 9660 marks the parent directory.
    rec[32] = 1;
    rec[33] = 1;
    ASSERT_TRUE(reader.ParseDirectoryRecord(rec, e));
    EXPECT_EQ(e.name, "..");
}

TEST_F(Iso9660Test, HugeOrOutOfImageDirectoriesListNothing) {
    auto image = builder.build();
    ASSERT_TRUE(open(image, false));
    EXPECT_TRUE(reader.ListFilesByLBA(18, 0).empty());
    EXPECT_TRUE(reader.ListFilesByLBA(0, 2048).empty());
    EXPECT_TRUE(reader.ListFilesByLBA(18, 0xFFFFFFFFu).empty());
    EXPECT_TRUE(reader.ListFilesByLBA(18, 2049 * 2048).empty());                    // beyond 4 MiB
    // Starting at the last sector, 4096 bytes would need one sector more than there is. In the
    // line above, 2049 sectors are just one over the 4 MiB limit.
    EXPECT_TRUE(reader.ListFilesByLBA(reader.GetSectorCount() - 1, 4096).empty());  // beyond the image
    // The root directory's length claims far more than the image holds.
    disc_test::put_both32(&image[16 * 2048 + 156 + 10], 0x7FFFF000);
    // The length sits 10 bytes into the root record. With an impossible value the directory is
    // refused as a whole, so even a file in its first sector is not found.
    ASSERT_TRUE(open(image, false));
    PS1::ISOFileEntry e;
    EXPECT_FALSE(reader.FindFile("SYSTEM.CNF", e));
    // A zero-length root directory entry is listed as one sector.
    auto image2 = builder.build();
    uint32_t root_lba = image2[16 * 2048 + 158];
    // "." and ".." take 34 bytes each, 33 fixed and one for the identifier, so DATA starts at byte
    // 68. The next line makes sure of that before the record is changed.
    size_t data_rec = size_t(root_lba) * 2048 + 34 + 34;  // ".", "..", then DATA
    ASSERT_EQ(image2[data_rec + 33], 'D');
    disc_test::put_both32(&image2[data_rec + 10], 0);
    ASSERT_TRUE(open(image2, false));
    // DEEP, EMPTY.BIN and LEVEL1.BIN all fit in the one sector that is read in place of the zero
    // length.
    EXPECT_EQ(reader.ListFiles("DATA").size(), 3u);
}
