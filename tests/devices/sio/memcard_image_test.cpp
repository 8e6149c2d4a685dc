// Card image files: formatting, binding, atomic rewrites and refusing to
// overwrite cards that could not be loaded.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/devices/memcard_test_util.h"

using namespace memcard_test;
namespace fs = std::filesystem;

namespace {

// Binds card files in a temporary directory, changes them through the memcard functions and
// compares the bytes on disk with what was written. The bound slots belong to the memcard module,
// not to the fixture, so each test that needs a slot binds it first. Sector writes go to a buffer
// that a flush rewrites to the file, while an import also writes the file itself.
class MemcardImageTest : public psx_test::TempDirTest {
protected:
    std::string path(const char *name) { return (dir() / name).string(); }
};

// XORs the first 127 bytes of a 128-byte sector; a directory entry keeps this value in its last
// byte.
uint8_t xor127(const uint8_t *s) {
    uint8_t x = 0;
    for (int i = 0; i < 127; i++) x ^= s[i];
    return x;
}

}  // namespace

TEST_F(MemcardImageTest, MissingCardIsCreatedFormatted) {
    bind_cards((dir() / "cards").string());
    ASSERT_EQ(memcard_is_present(0), 1);
    ASSERT_EQ(memcard_is_present(1), 1);
    auto f = psx_test::read_file(dir() / "cards" / "card1.mcd");
    ASSERT_EQ(f.size(), MEMCARD_BYTES);
    const uint8_t *s = f.data();
    EXPECT_EQ(s[0], 'M');
    EXPECT_EQ(s[1], 'C');
    // The header checksum is 'M' ^ 'C', or 0x4D ^ 0x43 = 0x0E, as the other bytes are zero.
    EXPECT_EQ(s[127], 0x0E);
    // Sectors 1 to 15 are the directory entries, one for each save block. 0xA0 marks a free block
    // and 0xFFFF means no next block. The two 0xFF bytes cancel in the XOR, so the checksum is
    // 0xA0 again.
    for (int n = 1; n <= 15; n++) {
        const uint8_t *e = s + 128 * n;
        EXPECT_EQ(e[0], 0xA0) << n;
        EXPECT_EQ(e[8], 0xFF) << n;
        EXPECT_EQ(e[9], 0xFF) << n;
        EXPECT_EQ(e[127], 0xA0) << n;
        EXPECT_EQ(e[127], xor127(e)) << n;
    }
    for (int n = 16; n <= 35; n++) {
        const uint8_t *e = s + 128 * n;
        // The AND is 0xFF only if all six bytes are 0xFF, and the OR below is 0 only if both of
        // its bytes are 0. Six 0xFF bytes cancel out, which gives the zero checksum.
        EXPECT_EQ(e[0] & e[1] & e[2] & e[3] & e[8] & e[9], 0xFF) << n;
        EXPECT_EQ(e[4] | e[127], 0) << n;
    }
    for (int i = 36 * 128; i < 63 * 128; i++) ASSERT_EQ(s[i], 0) << i;
    // Sector 63 repeats the header sector byte for byte.
    EXPECT_EQ(0, std::memcmp(s, s + 63 * 128, 128));
    for (size_t i = 64 * 128; i < MEMCARD_BYTES; i++) ASSERT_EQ(s[i], 0xFF) << i;
    MemcardSummary sum;
    ASSERT_EQ(memcard_summary_path((dir() / "cards" / "card1.mcd").c_str(), &sum), 0);
    EXPECT_EQ(sum.formatted, 1);
    EXPECT_EQ(sum.used, 0);
    EXPECT_EQ(sum.total, 15);
}

TEST_F(MemcardImageTest, WrongSizeOrUnreadableCardsAreLeftAloneAndAbsent) {
    struct Case {
        const char *what;
        // One byte too few or too many is already refused, so the size must match exactly. An
        // empty file is not treated as a missing card that may be formatted.
        size_t size;
    } cases[] = {{"short", MEMCARD_BYTES - 1}, {"long", MEMCARD_BYTES + 1}, {"empty", 0}};
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes(c.size, 0x5A);
        psx_test::write_file(path("odd.mcd"), bytes);
        std::string p = path("odd.mcd");
        const MemcardSlotConfig slots[2] = {{p.c_str(), 1}, {"", 0}};
        memcard_init_slots("", slots);
        EXPECT_EQ(memcard_is_present(0), 0) << c.what;
        // A refused card leaves nothing to write, so the flush succeeds without touching the file.
        EXPECT_EQ(memcard_flush_all(), 0) << c.what;
        EXPECT_EQ(psx_test::read_file(p), bytes) << c.what;
    }
    // A directory at the card's path exists but cannot be read as a card, so it must not be
    // replaced by a fresh one.
    fs::create_directory(path("adir.mcd"));
    std::string p = path("adir.mcd");
    const MemcardSlotConfig slots[2] = {{p.c_str(), 1}, {"", 0}};
    memcard_init_slots("", slots);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_TRUE(fs::is_directory(p));
}

TEST_F(MemcardImageTest, SectorWritesReachTheFileAndFailuresAreReported) {
    bind_cards(path("cards"));
    uint8_t data[128];
    std::memset(data, 0x3C, sizeof data);
    ASSERT_EQ(memcard_write_sector(0, 100, data), 0);
    EXPECT_EQ(memcard_flush(0), 0);
    auto f = psx_test::read_file(dir() / "cards" / "card1.mcd");
    EXPECT_EQ(f[100 * 128], 0x3C);
    // Sectors run from 0 to 1023 and slots from 0 to 1, so these are the first values past each
    // range.
    EXPECT_EQ(memcard_write_sector(0, 1024, data), -1);
    EXPECT_EQ(memcard_write_sector(2, 0, data), -1);
    // The folder disappears: the rewrite fails, is reported and the card stays dirty.
    fs::remove_all(path("cards"));
    ASSERT_EQ(memcard_write_sector(0, 101, data), 0);
    EXPECT_EQ(memcard_flush(0), -1);
    int dirty = 0;
    memcard_debug_info(0, nullptr, 0, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1);
    std::vector<uint8_t> image(MEMCARD_BYTES, 0x77);
    // The import reports the failed file write but keeps the new image in memory. It replaces the
    // pending change to sector 101 too, and the flush after the folder returns writes this image.
    EXPECT_EQ(memcard_import_raw(0, image.data()), -1);
    fs::create_directory(path("cards"));
    EXPECT_EQ(memcard_flush_all(), 0);
    EXPECT_EQ(psx_test::read_file(dir() / "cards" / "card1.mcd"), image);
}

TEST_F(MemcardImageTest, KilledWriterLeavesTheOldOrTheNewCard) {
    bind_cards(path("cards"));
    std::string card = (dir() / "cards" / "card1.mcd").string();
    for (int round = 0; round < 6; round++) {
        // The child inherits the bound slots and rewrites the card without end, so it never
        // returns into the test framework. The parent ends it with SIGKILL, which leaves no chance
        // to finish a write.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            uint8_t data[128];
            for (int i = 0;; i++) {
                std::memset(data, (uint8_t)i, sizeof data);
                memcard_write_sector(0, 200, data);
                memcard_write_sector(0, 900, data);
                memcard_flush(0);
            }
        }
        // The wait grows from 20 ms to 55 ms over the six rounds, so that the kill lands at
        // different points of a rewrite.
        usleep(20000 + 7000 * round);
        kill(pid, SIGKILL);
        // Waiting for the child ensures that no writer is left when the file is read.
        waitpid(pid, nullptr, 0);
        auto f = psx_test::read_file(card);
        ASSERT_EQ(f.size(), MEMCARD_BYTES) << round;
        // Both sectors were written together, so a whole file holds equal bytes there.
        for (int i = 0; i < 128; i++) {
            ASSERT_EQ(f[200 * 128 + i], f[200 * 128]) << round;
            ASSERT_EQ(f[900 * 128 + i], f[200 * 128]) << round;
        }
        EXPECT_EQ(f[0], 'M');
    }
}

TEST_F(MemcardImageTest, ExportImportRebindAndReload) {
    bind_cards(path("cards"));
    std::vector<uint8_t> image(MEMCARD_BYTES);
    ASSERT_EQ(memcard_export_raw(0, image.data()), 0);
    // Offset 5000 is byte 8 of sector 39 (39 * 128 = 4992). The changed byte tells this image
    // apart from a freshly formatted card.
    image[5000] = 0x42;
    ASSERT_EQ(memcard_import_raw(1, image.data()), 0);
    EXPECT_EQ(psx_test::read_file(dir() / "cards" / "card2.mcd"), image);
    // Rebinding to another folder carries the current card contents along, so the sandbox starts
    // as a copy.
    ASSERT_EQ(memcard_rebind_dir(path("sandbox").c_str()), 0);
    EXPECT_EQ(psx_test::read_file(dir() / "sandbox" / "card2.mcd"), image);
    // The first byte is 9 and the rest are 0. Sector 3 of the user's card starts with 0xA0, so the
    // check after the reload can tell the two cards apart.
    uint8_t data[128] = {9};
    memcard_write_sector(1, 3, data);
    memcard_flush(1);
    std::string p1 = (dir() / "cards" / "card1.mcd").string(), p2 = (dir() / "cards" / "card2.mcd").string();
    memcard_rebind_paths(p1.c_str(), p2.c_str());
    memcard_reload_bound();
    uint8_t back[128];
    ASSERT_EQ(memcard_read_sector(1, 3, back), 0);
    EXPECT_EQ(back[0], image[3 * 128]) << "the user's card, not the sandbox";
    EXPECT_EQ(memcard_debug_read_buffer(1, 5000, 4, back), 4);
    EXPECT_EQ(back[0], 0x42);
    EXPECT_EQ(memcard_rebind_dir(""), -1);
    EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
}

TEST_F(MemcardImageTest, SummaryCountsUsedDirectoryEntries) {
    std::vector<uint8_t> image(MEMCARD_BYTES);
    memcard_format(image.data());
    // The entries' checksums are not updated after these edits, so the count of 3 rests on the
    // state bytes alone.
    image[1 * 128] = 0x51;  // first block of a save
    image[2 * 128] = 0x52;
    image[3 * 128] = 0x53;
    psx_test::write_file(path("used.mcd"), image);
    MemcardSummary sum;
    ASSERT_EQ(memcard_summary_path(path("used.mcd").c_str(), &sum), 0);
    EXPECT_EQ(sum.readable, 1);
    EXPECT_EQ(sum.used, 3);
    EXPECT_EQ(sum.used_flags[0] + sum.used_flags[1] + sum.used_flags[2], 3);
    EXPECT_EQ(sum.bytes_read, (int64_t)MEMCARD_BYTES);
    EXPECT_GT(sum.mtime, 0);
    // A missing file is not an error for the call: it returns 0 and reports the card as not
    // readable.
    ASSERT_EQ(memcard_summary_path(path("nothing.mcd").c_str(), &sum), 0);
    EXPECT_EQ(sum.readable, 0);
    EXPECT_EQ(memcard_summary_path("x", nullptr), -1);
}
