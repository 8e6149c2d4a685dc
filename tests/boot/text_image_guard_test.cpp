// The text image guard: armed from the local executable, from the disc's
// boot file named by the executable or by SYSTEM.CNF, or not at all.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/boot/text_image_guard.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/disc_builder.h"

namespace psx_test {
namespace {

constexpr uint32_t kLoad = 0x80010000u;

std::vector<uint8_t> exe_bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; i++) b[i] = uint8_t(seed + i * 7);
    return b;
}

class TextImageGuardTest : public TempDirTest {
protected:
    void TearDown() override {
        text_ref_image = nullptr;
        text_ref_lo = text_ref_hi = 0;
        TempDirTest::TearDown();
    }
    // A disc with SYSTEM.CNF booting PSXT_001.01 (3,000 bytes, seed 5).
    std::filesystem::path make_disc() {
        const auto files = dir() / "files";
        std::filesystem::create_directories(files);
        write_text(files / "SYSTEM.CNF", "BOOT = cdrom:\\PSXT_001.01;1\r\nTCB = 4\r\n");
        write_file(files / "PSXT_001.01", exe_bytes(3000, 5));
        DiscSpec spec;
        spec.source_dir = files;
        spec.out_dir = dir() / "disc";
        DiscResult result;
        std::string error;
        EXPECT_TRUE(build_disc(spec, result, error)) << error;
        return result.cue;
    }
    std::string arm(const std::filesystem::path &exe, const std::filesystem::path &disc) {
        testing::internal::CaptureStdout();
        arm_text_image_guard(exe, kLoad, disc);
        return testing::internal::GetCapturedStdout();
    }
    // The registered image is the file after its 2,048-byte header.
    void expect_image(const std::vector<uint8_t> &file) {
        ASSERT_NE(text_ref_image, nullptr);
        EXPECT_EQ(text_ref_lo, kLoad & 0x1FFFFFFFu);
        EXPECT_EQ(text_ref_hi - text_ref_lo, file.size() - 2048);
        EXPECT_EQ(std::memcmp(text_ref_image, file.data() + 2048, file.size() - 2048), 0);
    }
};

TEST_F(TextImageGuardTest, ALocalExecutableArmsTheGuard) {
    const std::vector<uint8_t> file = exe_bytes(2048 + 600, 1);
    write_file(dir() / "GAME.EXE", file);
    EXPECT_EQ(arm(dir() / "GAME.EXE", ""), "psxtovrel: text image guard armed (0x80010000..0x80010258, local EXE)\n");
    expect_image(file);
}

TEST_F(TextImageGuardTest, TheDiscBootFileArmsItFromSystemCnf) {
    const auto disc = make_disc();
    EXPECT_EQ(arm("", disc), "psxtovrel: text image guard armed (0x80010000..0x800103B8, disc PSXT_001.01)\n");
    expect_image(exe_bytes(3000, 5));
    // A missing local file, or one of only a header, falls through to the disc:
    // its own name is looked for there first.
    write_file(dir() / "PSXT_001.01", exe_bytes(2048, 9));
    EXPECT_EQ(arm(dir() / "PSXT_001.01", disc),
              "psxtovrel: text image guard armed (0x80010000..0x800103B8, disc PSXT_001.01)\n");
    EXPECT_EQ(arm(dir() / "missing" / "OTHER.EXE", disc),
              "psxtovrel: text image guard armed (0x80010000..0x800103B8, disc PSXT_001.01)\n");
    expect_image(exe_bytes(3000, 5));
}

TEST_F(TextImageGuardTest, WithoutEitherTheGuardStaysOff) {
    write_file(dir() / "TINY.EXE", exe_bytes(2048, 3));
    EXPECT_EQ(arm(dir() / "TINY.EXE", dir() / "no_disc.cue"),
              "psxtovrel: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \u2014 native text "
              "dispatch will be conservative\n");
    EXPECT_EQ(text_ref_image, nullptr);
}

}  // namespace
}  // namespace psx_test
