// BIOS loading: size checks, FATAL messages and the checksum.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/bus/memory.h"
#include "tests/support/temp_dir.h"

namespace {

using MemoryInit = psx_test::TempDirTest;

TEST_F(MemoryInit, MissingBiosStopsWithItsMessage) {
    // EXPECT_EXIT runs the call in a child process, so its exit leaves the test run alive; the
    // text is a regex matched against stderr.
    EXPECT_EXIT(memory_init("no_such_bios.bin"), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: no_such_bios.bin\n");
}

TEST_F(MemoryInit, ShortBiosStopsWithTheSizeMessage) {
    // One byte under 512 KiB, the largest size that must still fail.
    psx_test::write_file("short.bin", std::vector<uint8_t>(524287, 0));
    EXPECT_EXIT(memory_init("short.bin"), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file short.bin is 524287 bytes \\(expected 524288\\)\n");
}

TEST_F(MemoryInit, UnreadableBiosStopsWithTheSizeMessage) {
    std::filesystem::create_directory("a_folder");
    // The pattern accepts any FATAL line naming the folder, since opening a directory may fail at
    // once or only when read.
    EXPECT_EXIT(memory_init("a_folder"), ::testing::ExitedWithCode(1), "FATAL: .*a_folder");
}

TEST_F(MemoryInit, LongerBiosIsAcceptedAndSummed) {
    std::vector<uint8_t> image(600000, 0);
    image[0] = 1;          // word 0 = 1
    image[4 + 3] = 0x80;   // word 1 = 0x80000000
    image[8 + 3] = 0x80;   // word 2 = 0x80000000 (wraps)
    image[524288] = 0xFF;  // beyond 512 KiB: not part of the image
    psx_test::write_file("long.bin", image);
    // Dirties RAM first, so the zero read below proves the clearing.
    memory_get_ram_ptr()[5] = 9;
    memory_init("long.bin");
    // 1 + 0x80000000 + 0x80000000 wraps to 1 in 32 bits; including the 0xFF would give 0x100.
    EXPECT_EQ(memory_get_bios_checksum(), 1u);
    EXPECT_EQ(psx_read_word(0xBFC00000), 1u);
    EXPECT_EQ(memory_get_ram_ptr()[5], 0u) << "RAM is cleared";
}

}  // namespace
