// The disc of a boot: the per-disc lookups, the launch check with its notices,
// the order of the sources (command line, configured path, disc.cfg, picker)
// and the region label.
#include <string>

#include "frontend/boot/boot_session.h"
#include "frontend/boot/disc_launch.h"
#include "frontend/startup/sidecar_cache.h"
#include "frontend/startup/startup.h"
#include "tests/frontend/bios_fixture.h"
#include "tests/support/tiny_disc_image.h"

namespace psx_test {
namespace {

namespace fs = std::filesystem;

const char kWrongGame[] = "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.";

class DiscLaunchTest : public BiosTest {
protected:
    // A disc image whose boot file is `serial_file` (e.g. "SLUS_000.01").
    fs::path disc(const fs::path &path, const std::string &serial_file = "SLUS_000.01") {
        TinyDisc d;
        d.boot_line = "BOOT = cdrom:\\" + serial_file + ";1\r\n";
        fs::create_directories(path.parent_path());
        write_tiny_disc(path, d);
        return path;
    }
    std::vector<std::string> captions() const {
        std::vector<std::string> out;
        for (const Notice &n : boxes_) out.push_back(n.caption);
        return out;
    }
};

}  // namespace

TEST_F(DiscLaunchTest, RegionLabelFromTheSerialPrefix) {
    struct Case {
        const char *serial, *label;
    } cases[] = {
        {"SCUS-94426", "(USA)"}, {"slus_012.34", "(USA)"}, {"LSP", "(USA)"},      {"LSP-99", "(USA)"},
        {"SCES-1", "(Europe)"},  {"SLES", "(Europe)"},     {"SCPS-1", "(Japan)"}, {"SLPS", "(Japan)"},
        {"slpm", "(Japan)"},     {"SCED-01234", ""},       {"SLU", ""},           {"LS", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(region_label_from_serial(c.serial), c.label) << c.serial;
}

TEST_F(DiscLaunchTest, PerDiscSerialAndNetplayExpectation) {
    EXPECT_EQ(expected_serial_for_disc("/x/Disc1.cue", "SLUS-00001"), "SLUS-00001");  // empty table: the hint
    g_disc_serials = {{"DISC1", "SLUS_000.01"}, {"DISC2", "SLUS_000.02"}};
    EXPECT_EQ(expected_serial_for_disc("/x/disc2.bin", "SLUS-00001"), "SLUS_000.02");
    EXPECT_EQ(expected_serial_for_disc("/x/other.bin", "SLUS-00001"), "");  // listed discs only

    g_netplay_disc_expect.required_tracks = 2;
    g_netplay_disc_expect.required_disc_fp = "game-wide";
    g_disc_netplay_fps = {{"DISC2", "disc-two"}};
    EXPECT_EQ(netplay_expect_for_disc("/x/Disc2.cue").required_disc_fp, "disc-two");
    EXPECT_EQ(netplay_expect_for_disc("/x/Disc2.cue").required_tracks, 2);
    EXPECT_EQ(netplay_expect_for_disc("/x/Disc1.cue").required_disc_fp, "game-wide");
}

TEST_F(DiscLaunchTest, LaunchCheckRefusesOnlyAnImageThatDoesNotOpen) {
    const fs::path good = disc(dir() / "good.iso");
    EXPECT_TRUE(validate_disc_for_launch(good, "SLUS-00001"));
    EXPECT_TRUE(validate_disc_for_launch(good, ""));
    EXPECT_TRUE(boxes_.empty());

    // The wrong game: a warning with the expected id, and the image is used.
    EXPECT_TRUE(validate_disc_for_launch(good, "sles-00002"));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, NoticeKind::warning);
    EXPECT_EQ(boxes_[0].caption, "Disc Image Warning");
    EXPECT_EQ(boxes_[0].text,
              "The disc header is readable, but it does not contain the expected game ID SLES-00002 in the early "
              "disc metadata.\nThe disc found is game ID SLUS-00001." +
                  std::string(kWrongGame));

    // Not a PlayStation image: a warning with the identity's own text.
    std::vector<uint8_t> noise(100000, 0x42);
    write_file(dir() / "noise.bin", noise);
    EXPECT_TRUE(validate_disc_for_launch(dir() / "noise.bin", ""));
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text,
              "No ISO9660 CD001 header was found at the standard PS1 disc locations.\nThe file holds 100000 bytes "
              "without a CD001 header: it is not a PlayStation disc image." +
                  std::string(kWrongGame));

    // Missing: refused with the path.
    EXPECT_FALSE(validate_disc_for_launch(dir() / "gone.iso", ""));
    ASSERT_EQ(boxes_.size(), 3u);
    EXPECT_EQ(boxes_[2].caption, "Disc Image Not Found");
    EXPECT_EQ(boxes_[2].text,
              "Could not open the disc image or its CUE-referenced BIN file.\nNothing exists at this path.\n\n"
              "Selected path:\n" +
                  (dir() / "gone.iso").string());

    // A disc missing from a filled serial table is checked without a serial.
    g_disc_serials = {{"OTHER", "SCES-99999"}};
    EXPECT_TRUE(validate_disc_for_launch(good, "SLES-00002"));
    EXPECT_EQ(boxes_.size(), 3u);
}

// What is at the path is named in one line, and a file that cannot hold one
// sector is refused rather than used (the drive could not mount it, and the
// boot's notice would then call it verified).
TEST_F(DiscLaunchTest, TheNoticeNamesWhatWasFound) {
    fs::create_directories(dir() / "discs");
    write_file(dir() / "empty.bin", {});
    write_file(dir() / "short.bin", std::vector<uint8_t>(2047, 0x42));
    write_file(dir() / "one_sector.bin", std::vector<uint8_t>(2048, 0x42));
    const std::string not_ps = "No ISO9660 CD001 header was found at the standard PS1 disc locations.\n";
    const struct Case {
        const char *name;
        bool accepted;
        const char *caption;
        std::string text;  // up to the notice's closing paragraph
    } cases[] = {
        {"discs", false, "Disc Image Not Found",
         "Could not open the disc image or its CUE-referenced BIN file.\nThis path is a folder, not a disc image "
         "file."},
        {"empty.bin", false, "Disc Image Not Found", not_ps + "The file is empty (0 bytes)."},
        {"short.bin", false, "Disc Image Not Found",
         not_ps + "The file holds only 2047 bytes, less than one 2048-byte sector."},
        {"one_sector.bin", true, "Disc Image Warning",
         not_ps + "The file holds 2048 bytes without a CD001 header: it is not a PlayStation disc image."},
    };
    for (const Case &c : cases) {
        boxes_.clear();
        EXPECT_EQ(validate_disc_for_launch(dir() / c.name, ""), c.accepted) << c.name;
        ASSERT_EQ(boxes_.size(), 1u) << c.name;
        EXPECT_EQ(boxes_[0].caption, c.caption) << c.name;
        const std::string tail =
            c.accepted ? std::string(kWrongGame) : "\n\nSelected path:\n" + (dir() / c.name).string();
        EXPECT_EQ(boxes_[0].text, c.text + tail) << c.name;
    }
}

TEST_F(DiscLaunchTest, HeadlessNoticesOnlyPrint) {
    g_headless = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_disc_for_launch(dir() / "gone.iso", ""));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(err.rfind("Disc Image Not Found: Could not open the disc image", 0), 0u) << err;
}

TEST_F(DiscLaunchTest, CommandLineAloneDecidesWhenGiven) {
    disc(app_ / "cached.iso");
    write_cached_path(argv0(), "disc.cfg", app_ / "cached.iso");
    const fs::path cli = disc(dir() / "cli.iso");
    EXPECT_EQ(resolve_disc_for_runtime("", DiscPath(cli), "", argv0()).path(), cli);
    // A relative --disc is taken from the current folder and made absolute.
    EXPECT_EQ(resolve_disc_for_runtime("", DiscPath("cli.iso"), "", argv0()).path(), cli);
    // An invalid --disc ends the resolution although disc.cfg names a good image.
    EXPECT_EQ(resolve_disc_for_runtime("", DiscPath(dir() / "gone.iso"), "", argv0()).path(), fs::path());
    EXPECT_EQ(captions(), std::vector<std::string>{"Disc Image Not Found"});
    EXPECT_TRUE(picker_titles_.empty());
}

TEST_F(DiscLaunchTest, ConfiguredThenCachedThenPicker) {
    // A relative configured path is found beside the program; a cue sheet stays
    // the cue even with a same-named .bin beside it.
    disc(app_ / "discs/game.bin");
    write_text(app_ / "discs/game.cue", "FILE \"game.bin\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n");
    EXPECT_EQ(resolve_disc_for_runtime("discs/game.cue", std::nullopt, "SLUS-00001", argv0()).path(),
              app_ / "discs/game.cue");

    // A configured path that does not exist is skipped silently for disc.cfg.
    disc(root_ / "cached.iso");
    write_cached_path(argv0(), "disc.cfg", root_ / "cached.iso");
    EXPECT_EQ(resolve_disc_for_runtime("/nowhere/game.cue", std::nullopt, "", argv0()).path(), root_ / "cached.iso");
    EXPECT_TRUE(boxes_.empty());

    // Nothing usable: the prompt, then the picker until an image opens; the
    // accepted choice is remembered.
    fs::remove(root_ / "cached.iso");
    s_picker_game_name = "Vorn";
    const fs::path chosen = disc(dir() / "picked.iso");
    picks_ = {dir() / "gone.iso", chosen};
    EXPECT_EQ(resolve_disc_for_runtime("", std::nullopt, "SLUS-00001", argv0()).path(), chosen);
    EXPECT_EQ(read_cached_path(argv0(), "disc.cfg"), chosen);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].kind, NoticeKind::info);
    EXPECT_EQ(boxes_[0].caption, "Vorn \u2014 game disc image needed");
    EXPECT_EQ(boxes_[0].text,
              "Step 2 of 2 \u2014 game disc image\n\nIn the next window, select your Vorn (SLUS-00001) disc image "
              "ripped from your own disc.\n\nAccepted formats: .cue (preferred, with its .bin next to it), .bin, "
              ".img, .iso, .car (Steam), or .chd.\n\n(This is NOT the BIOS \u2014 the BIOS was already chosen.)");
    EXPECT_EQ(boxes_[1].caption, "Disc Image Not Found");
    ASSERT_EQ(picker_titles_.size(), 2u);
    EXPECT_EQ(picker_titles_[0],
              "Vorn \u2014 Step 2 of 2: select Vorn disc image (.cue / .bin / .img / .iso / .car / .chd)");
    ASSERT_EQ(picker_filters_.size(), 2u);
    EXPECT_EQ(picker_filters_[0].label, "PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)");
    EXPECT_EQ(picker_filters_[0].pattern, "*.cue;*.bin;*.img;*.iso;*.car;*.chd");

    // Cancelling the picker gives no disc, and disc.cfg keeps its path.
    fs::remove(chosen);
    EXPECT_EQ(resolve_disc_for_runtime("", std::nullopt, "", argv0()).path(), fs::path());
    EXPECT_EQ(read_cached_path(argv0(), "disc.cfg"), chosen);
}

TEST_F(DiscLaunchTest, BootStepEndsTheRunOfADescribedGameWithoutADisc) {
    g_headless = 1;
    Startup s;
    BootSession boot;
    s.argv0 = argv0();
    s.st.default_disc = DiscPath(disc(dir() / "set.iso"));
    EXPECT_EQ(boot_prepare_disc(s, boot), -1);
    EXPECT_EQ(boot.disc.path(), dir() / "set.iso");
    EXPECT_EQ(boot.mounted_disc.path(), dir() / "set.iso");
    // Nothing asks for a disc: the drive stays empty, nobody is asked.
    s.st.default_disc = DiscPath();
    BootSession empty_drive;
    EXPECT_EQ(boot_prepare_disc(s, empty_drive), -1);
    EXPECT_EQ(empty_drive.disc.path(), fs::path());
    s.st.has_game = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_prepare_disc(s, boot), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Supply it on the command line:  --disc <path>"), std::string::npos) << err;
    EXPECT_NE(err.find("psxtovrel: no disc image selected; exiting.\n"), std::string::npos) << err;
}

}  // namespace psx_test
