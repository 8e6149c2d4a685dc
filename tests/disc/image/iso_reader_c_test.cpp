/*
 * Drives the C functions over the disc reader through an opaque handle, with a recording double
 * standing in for the mod runtime's sector hook. The fixture puts the double in a global service
 * slot and writes a 40-sector raw image; a test then opens it, reads sectors and compares what
 * came back with both the image and the double's record. Reads through the handle pass the hook,
 * while a PS1::ISOReader opened directly on the same file gives the bytes as stored. The hook slot
 * and the record are shared by the whole process, so they are set up before each test and the slot
 * is put back after it.
 */
#include "disc/image/iso_reader_c.h"

#include "disc/image/iso_reader.h"
#include "runtime/machine/psx_services.h"
#include "tests/disc/disc_image_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

// Takes the mod runtime's place behind the sector hook: records the calls and
// may write one byte into every sector.
struct PatcherDouble {
    uint32_t patch_calls = 0;
    uint32_t last_lba = 0;
    int last_kind = -1;
    int last_length = 0;
    bool patch_enabled = false;
    int patch_offset = 0;
    uint8_t patch_byte = 0;
};
PatcherDouble g_patcher;

int patcher_double(uint32_t lba, int kind, uint8_t *data, int length) {
    g_patcher.patch_calls++;
    g_patcher.last_lba = lba;
    g_patcher.last_kind = kind;
    g_patcher.last_length = length;
    // An offset at or past the sector length writes nothing, so the double cannot run over the
    // caller's buffer.
    if (g_patcher.patch_enabled && data && g_patcher.patch_offset < length)
        data[g_patcher.patch_offset] = g_patcher.patch_byte;
    return 0;
}

class IsoHandleTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        g_patcher = PatcherDouble{};
        // The old hook must be saved before the slot is overwritten, or TearDown would leave the
        // double installed for later tests.
        saved_patcher_ = g_psx_services.mod_runtime_patch_disc_sector;
        g_psx_services.mod_runtime_patch_disc_sector = patcher_double;
        image = disc_test::numbered_sectors(40, 2352);
        psx_test::write_file(dir() / "disc.bin", image);
        path = (dir() / "disc.bin").string();
    }
    void TearDown() override {
        g_psx_services.mod_runtime_patch_disc_sector = saved_patcher_;
        TempDirTest::TearDown();
    }
    int (*saved_patcher_)(uint32_t, int, uint8_t *, int) = nullptr;
    std::vector<uint8_t> image;
    std::string path;
};

}  // namespace

TEST_F(IsoHandleTest, NullHandleAnswers) {
    uint8_t buf[2352];
    int flag = 0;
    EXPECT_EQ(iso_open(nullptr), nullptr);
    EXPECT_EQ(iso_open((dir() / "missing.bin").string().c_str()), nullptr);
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_sector_count(nullptr), 0);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_pregap_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
    EXPECT_EQ(iso_read_sector(nullptr, 0, buf, 2048), 0);
    EXPECT_EQ(iso_read_raw_sector(nullptr, 0, buf, 2352), 0);
    EXPECT_EQ(iso_read_subq(nullptr, 0, buf, 12, &flag), 0);
    iso_close(nullptr);
}

// The drive's image, cut short, is mounted as it is with one warning line.
TEST_F(IsoHandleTest, AShortImageMountsWithAWarningLine) {
    // Track 2 starts at 00:01:00, which is 1 * 75 = sector 75, but the file holds only sectors 0
    // to 39. The handle still counts two tracks.
    psx_test::write_text(dir() / "disc.cue",
                         "FILE \"disc.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                         " TRACK 02 AUDIO\n  INDEX 01 00:01:00\n");
    testing::internal::CaptureStderr();
    void *h = iso_open((dir() / "disc.cue").string().c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err, "psxtovrel: warning: the disc image is shorter than its cue sheet: " + path +
                       " does not hold track 2; the game plays on without it\n");
    EXPECT_EQ(iso_track_count(h), 2);
    uint8_t buf[2048];
    EXPECT_EQ(iso_read_sector(h, 0, buf, 2048), 1);
    iso_close(h);
}

TEST_F(IsoHandleTest, ReadsPassThroughThePatcher) {
    void *h = iso_open(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(iso_sector_count(h), 40);
    EXPECT_EQ(iso_track_count(h), 1);
    uint8_t buf[2352];
    // One byte less than a raw sector is refused before the hook is reached, which the call count
    // of 0 confirms.
    EXPECT_EQ(iso_read_raw_sector(h, 5, buf, 2351), 0);
    EXPECT_EQ(g_patcher.patch_calls, 0u);

    g_patcher.patch_enabled = true;
    g_patcher.patch_offset = 3;
    g_patcher.patch_byte = 0xEE;
    ASSERT_EQ(iso_read_raw_sector(h, 5, buf, 2352), 1);
    EXPECT_EQ(g_patcher.last_kind, 1);
    EXPECT_EQ(g_patcher.last_length, 2352);
    EXPECT_EQ(buf[3], 0xEE);
    EXPECT_EQ(buf[4], image[5 * 2352 + 4]);
    ASSERT_EQ(iso_read_sector(h, 6, buf, 0), 1);  // the length argument is not used
    EXPECT_EQ(g_patcher.last_kind, 0);
    EXPECT_EQ(g_patcher.last_lba, 6u);
    EXPECT_EQ(buf[3], 0xEE);
    // User data begins 24 bytes into a MODE2 raw sector, after 12 sync, 4 header and 8 subheader
    // bytes. The patch offset counts from the start of the returned data, so buf[4] is image byte
    // 6 * 2352 + 28 = 14140.
    EXPECT_EQ(buf[4], image[6 * 2352 + 24 + 4]);
    // The last sector is 39. The failed read does not reach the hook, so the count stays at the
    // two successful reads.
    EXPECT_EQ(iso_read_sector(h, 40, buf, 2048), 0);
    EXPECT_EQ(g_patcher.patch_calls, 2u);

    // The reader's own methods see the unpatched bytes, and the Q block is never patched.
    PS1::ISOReader own;
    ASSERT_TRUE(own.Open(path));
    ASSERT_TRUE(own.ReadRawSector(5, buf));
    EXPECT_EQ(buf[3], image[5 * 2352 + 3]);
    int flag = 0;
    // A Q block takes 12 bytes; a buffer of 11 is refused.
    EXPECT_EQ(iso_read_subq(h, 0, buf, 11, &flag), 0);
    ASSERT_EQ(iso_read_subq(h, 0, buf, 12, &flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(buf[0], 0x41);
    EXPECT_EQ(g_patcher.patch_calls, 2u);
    iso_close(h);
}
