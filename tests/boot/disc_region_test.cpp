// The disc's region sets the guest's frame timing before the guest starts.
#include <gtest/gtest.h>

#include <string>

#include "disc/identity/disc_identity.h"
#include "frontend/boot/boot_disc.h"
#include "frontend/boot/disc_launch.h"
#include "frontend/launcher/launcher_adapter.h"
#include "frontend/settings/frontend_config.h"
#include "runtime/interrupts/interrupts.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/disc_builder.h"

namespace psx_test {
namespace {

constexpr uint32_t kNtscVblankCycles = 564480;

class DiscRegionTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        frontend_config_reset();
        vblank_cycles = kNtscVblankCycles;
    }
    void TearDown() override {
        frontend_config_reset();
        g_lnch_expected_serial.clear();
        vblank_cycles = kNtscVblankCycles;
        TempDirTest::TearDown();
    }
    // A disc whose SYSTEM.CNF boots `boot` (a file of that name is on it).
    std::filesystem::path make_disc(const std::string &boot) {
        const auto files = dir() / ("files_" + boot);
        std::filesystem::create_directories(files);
        write_text(files / "SYSTEM.CNF", "BOOT = cdrom:\\" + boot + ";1\r\n");
        write_file(files / boot, std::vector<uint8_t>(4096, 0));
        DiscSpec spec;
        spec.source_dir = files;
        spec.out_dir = dir() / ("disc_" + boot);
        DiscResult result;
        std::string error;
        EXPECT_TRUE(build_disc(spec, result, error)) << error;
        return result.cue;
    }
};

TEST_F(DiscRegionTest, APalDiscRunsAtFiftyHertz) {
    const auto disc = make_disc("SLES_123.45");
    testing::internal::CaptureStdout();
    const BootDiscRegion r = boot_apply_disc_region(disc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "psxtovrel: disc region PAL (serial SLES-12345)\n");
    EXPECT_EQ(r.region, "PAL");
    EXPECT_EQ(g_guest_frame_period_ms, 20.0);
    EXPECT_EQ(g_frame_period_ms, 20.0);
    EXPECT_EQ(vblank_cycles, 677376u);
}

TEST_F(DiscRegionTest, NtscDiscsAndAnEmptyDriveKeepTheTiming) {
    const double period = g_frame_period_ms;
    for (const char *boot : {"SLUS_123.45", "SLPS_123.45"}) {
        testing::internal::CaptureStdout();
        boot_apply_disc_region(make_disc(boot));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("psxtovrel: disc region NTSC-"), std::string::npos);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(boot_apply_disc_region("").region, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no disc: no identity line
    EXPECT_EQ(g_frame_period_ms, period);
    EXPECT_EQ(g_guest_frame_period_ms, period);
    EXPECT_EQ(vblank_cycles, kNtscVblankCycles);
}

// The identity taken when the disc was resolved gives the region without
// reading the image again, as reading it would have: the serial found
// decides, an image without one falls back to the expected serial.
TEST_F(DiscRegionTest, TheResolvedIdentityGivesTheRegionWithoutReadingTheImage) {
    const auto pal = make_disc("SLES_123.45");
    const auto noise = dir() / "noise.bin";
    write_file(noise, std::vector<uint8_t>(64 * 2352, 0x5A));
    for (const auto &disc : {pal, noise}) {
        for (const char *expected : {"", "SLES-00001", "SLUS-00001"}) {
            SCOPED_TRACE(disc.string() + " against '" + expected + "'");
            PSXTovrelV4::MountedDisc found;
            ASSERT_TRUE(validate_disc_for_launch(disc, "SLPS-00001", &found));
            EXPECT_EQ(found.path, disc);
            g_lnch_expected_serial = expected;
            testing::internal::CaptureStdout();
            const BootDiscRegion read = boot_apply_disc_region(disc);
            const BootDiscRegion known = boot_apply_disc_region(disc, &found);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(known.region, read.region);
            EXPECT_EQ(known.serial, read.serial);
        }
    }
    PSXTovrelV4::MountedDisc found;
    ASSERT_TRUE(validate_disc_for_launch(pal, "", &found));
    std::filesystem::remove_all(pal.parent_path());
    testing::internal::CaptureStdout();
    EXPECT_EQ(boot_apply_disc_region(pal, &found).region, "PAL");  // the image is gone: from the record
    // A record of another file is not taken for the mounted one.
    found.path = dir() / "other.cue";
    EXPECT_EQ(boot_apply_disc_region(pal, &found).region, "");
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(validate_disc_for_launch(pal, "", &found));  // a refused image leaves the record as it was
    EXPECT_EQ(found.path, dir() / "other.cue");
}

}  // namespace
}  // namespace psx_test
