// The BIOS's CD-ROM library (bios/cd/) compiled into a program that runs on
// the RAM test kernel: drive set-up, GetID, ISO 9660 path lookups and a file
// read through DMA channel 3, on a disc made by the test-disc tool and
// without a disc.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cpu_state.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/disc_builder.h"
#include "tools/psxtovrel_run/guest_harness.h"

namespace {

// Error codes of bios/cd/cd_drive.h as the guest stores them.
constexpr uint32_t kOk = 0;
// The guest stores codes as 32-bit words, so -3 is compared as 0xFFFFFFFD.
constexpr uint32_t kNoDisc = (uint32_t)-3;
constexpr uint32_t kNotFound = (uint32_t)-5;
constexpr uint32_t kBadPath = (uint32_t)-6;

uint32_t result(uint32_t i) { return guest_harness_word(kGuestResultsAddress + 4 * i); }

class CdLibrary : public psx_test::TempDirTest {
protected:
    // A failed ASSERT leaves only this helper, so the calling test still goes on to its own
    // checks. With an empty cue no disc is inserted.
    void run(const std::string &cue) {
        std::string error;
        ASSERT_TRUE(guest_harness_load_file(std::string(PSX_GUEST_DIR) + "/cd_lib.exe", error)) << error;
        if (!cue.empty()) {
            ASSERT_TRUE(guest_harness_insert_disc(cue, error)) << error;
        }
        const GuestRunFigures f = guest_harness_run(300);
        ASSERT_TRUE(f.program_ended) << "pc 0x" << std::hex << guest_harness_cpu().pc;
        ASSERT_EQ(0u, guest_harness_exit_code());
    }
};

TEST_F(CdLibrary, FindsAndReadsFilesByEveryPathForm) {
    std::vector<uint8_t> data(5000);
    uint32_t sum = 0;
    // i * 13 alone repeats every 256 bytes; the i >> 9 term makes the sectors differ, so byte 0 is
    // 0 and byte 2048 is 4. The sum adds each value after its cut to 8 bits, as the guest sees it.
    // 5000 bytes fill two 2048-byte sectors and part of a third.
    for (size_t i = 0; i < data.size(); ++i) sum += data[i] = (uint8_t)(i * 13 + (i >> 9));
    std::filesystem::create_directories(dir() / "files" / "SUB" / "DEEP");
    psx_test::write_file(dir() / "files" / "SUB" / "DEEP" / "FILE.BIN", data);
    psx_test::write_file(dir() / "files" / "TOP.TXT", std::vector<uint8_t>(100, 't'));
    DiscSpec spec;
    spec.source_dir = dir() / "files";
    spec.out_dir = dir() / "disc";
    DiscResult disc;
    std::string error;
    ASSERT_TRUE(build_disc(spec, disc, error)) << error;

    run(disc.cue.string());
    EXPECT_EQ(kOk, result(0)) << "init";
    EXPECT_EQ(kOk, result(1)) << "GetID";
    // The first answer byte is the lowest of the word: 0x02, 0x00, 0x20, 0x00.
    EXPECT_EQ(0x00200002u, result(2)) << "GetID's answer: status (motor on), 0x00, 0x20, 0x00";
    EXPECT_EQ(kOk, result(3));
    // ISO 9660 volume descriptors begin at sector 16, so a file's first sector must lie beyond it.
    EXPECT_GT(result(4), 16u) << "after the volume descriptors";
    EXPECT_EQ(5000u, result(5));
    EXPECT_EQ(kOk, result(6)) << "the read";
    EXPECT_EQ(sum, result(7)) << "the bytes came through DMA channel 3";
    EXPECT_EQ(kOk, result(8)) << "lower case, '/' and no version";
    // The same value as the first lookup shows that both spellings reach the same file.
    EXPECT_EQ(result(4), result(9));
    EXPECT_EQ(kOk, result(10));
    EXPECT_EQ(100u, result(11));
    EXPECT_EQ(kNotFound, result(12)) << "a missing file";
    EXPECT_EQ(kNotFound, result(13)) << "a file used as a folder";
    EXPECT_EQ(kNotFound, result(14)) << "a missing folder";
    EXPECT_EQ(kBadPath, result(15)) << "an empty path";
    EXPECT_EQ(1u, result(16)) << "a folder is found as a folder";
}

TEST_F(CdLibrary, WithoutADiscEveryCallSaysSo) {
    run("");
    EXPECT_EQ(kOk, result(0)) << "Init works on an empty drive";
    EXPECT_EQ(kNoDisc, result(1));
    // Lookup 12 gives kNotFound with a disc in, so this also shows that an empty drive is not
    // reported as a missing file.
    for (uint32_t i : {3u, 8u, 10u, 12u}) EXPECT_EQ(kNoDisc, result(i)) << "lookup " << i;
}

}  // namespace
