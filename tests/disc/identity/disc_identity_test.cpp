// Disc identity on small hand-made images: the boot-serial scan, the region
// table, where the volume descriptor is probed, every failure's text, and the
// netplay disc expectation.
#include "disc/identity/disc_identity.h"

#include "tests/support/temp_dir.h"
#include "tests/support/tiny_disc_image.h"

#include <gtest/gtest.h>

using namespace PSXTovrelV4;
using psx_test::TinyDisc;
using psx_test::write_file;
using psx_test::write_text;
using psx_test::write_tiny_disc;
namespace fs = std::filesystem;

namespace {

class DiscIdentityTest : public psx_test::TempDirTest {};

std::string scan(const std::string &text) {
    return scan_boot_serial(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// `size` zero bytes with a descriptor head at `pvd` (none when it does not fit).
std::vector<uint8_t> with_pvd_at(size_t size, size_t pvd) {
    std::vector<uint8_t> b(size, 0);
    const uint8_t head[7] = {0x01, 'C', 'D', '0', '0', '1', 0x01};
    // The head is written only if all seven bytes fit, so a size of 0 gives an empty file instead
    // of a write past the end.
    if (pvd + sizeof head <= size) std::copy(head, head + sizeof head, b.begin() + long(pvd));
    return b;
}

// Compared as a whole string, so a change of wording in the library has to be made here too.
const char kNoPvd[] = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";

}  // namespace

TEST(DiscSerial, BootLineScan) {
    // In the texts "\\" is one backslash, so the first case has two after the colon and most
    // others have one. In the long-path case 28 letters and the slash use 29 of the 33 bytes,
    // which leaves just "ABCD", too short for a serial.
    struct Case {
        std::string text, serial;
    } cases[] = {
        {"BOOT = cdrom:\\\\ABCD_123.45;1\r\n", "ABCD-12345"},
        {"BOOT=CdRoM:/dir/abcd_123.45 ", "ABCD-12345"},                        // any case, a folder before the name
        {"BOOT = cdrom:\\ABCD12345XYZ;1", "ABCD-12345"},                       // characters beyond nine are ignored
        {"cdrom:\\AB_1.2;1 then BOOT = cdrom:\\SLES_000.99;1", "SLES-00099"},  // a short name: search on
        {"cdrom:\\1234_567.89;1", ""},                                         // letters first
        {"cdrom:" + std::string(28, 'x') + "/ABCD_123.45", ""},                // the path is cut after 33 bytes
        {"no boot line at all", ""},
        {"cdrom:", ""},
        {"cdrom:A", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(scan(c.text), c.serial) << c.text;
    // A null buffer gives an empty serial even when the length is not zero.
    EXPECT_EQ(scan_boot_serial(nullptr, 10), "");

    // The scan of a buffer's start decides only what the whole buffer gives:
    // each case above, and after it a text that would give another serial.
    for (const Case &c : cases) {
        // The zero byte ends the case's own text, and the added line offers a second serial. A
        // scan that settles too early on "nothing" or on a partial name then differs from the
        // result for the whole buffer.
        const std::string whole = c.text + std::string(1, '\0') + "BOOT = cdrom:\\WXYZ_987.65;1\n";
        const std::string want = scan(whole);
        bool any = false;
        // Tries each possible cut, from no bytes at all up to the full text.
        for (size_t n = 0; n <= whole.size(); n++) {
            // Set to true before each call, so an undecided scan has to clear it itself.
            bool decided = true;
            const std::string got = scan_boot_serial_start(reinterpret_cast<const uint8_t *>(whole.data()), n, decided);
            // An undecided scan must not hand out a serial, since later bytes could still change
            // it.
            if (!decided) {
                EXPECT_EQ(got, "") << c.text << " cut at " << n;
                continue;
            }
            any = true;
            EXPECT_EQ(got, want) << c.text << " cut at " << n;
        }
        // Without this check a scan that never decides would pass, because the comparison above
        // would be skipped at each cut.
        EXPECT_TRUE(any) << "the whole buffer decides: " << c.text;
    }
}

TEST(DiscSerial, RegionFromThePrefix) {
    // Lower case, an underscore and a bare four-letter prefix are accepted. An unknown prefix such
    // as PAPX, or fewer than four letters, gives an empty region.
    struct Case {
        const char *serial, *region;
    } cases[] = {
        {"SCUS-94426", "NTSC-U"},
        {"slus-00001", "NTSC-U"},
        {"LSP9-12345", "NTSC-U"},
        {"SCES-00001", "PAL"},
        {"SLES_123.45", "PAL"},
        {"SCED-1", "PAL"},
        {"SLED", "PAL"},
        {"SCPS-10001", "NTSC-J"},
        {"SLPS", "NTSC-J"},
        {"SLPM-1", "NTSC-J"},
        {"SCPM", "NTSC-J"},
        {"ESPM", "NTSC-J"},
        {"PAPX-90001", ""},
        {"SLU", ""},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(region_from_serial(c.serial), c.region) << c.serial;
}

TEST_F(DiscIdentityTest, VolumeDescriptorIsProbedWhereAPs1DiscKeepsIt) {
    // The raw offset is 16 * 2352 + 24 = 37656, and that sector's user data ends at 39704, so a
    // file of 39703 bytes is one short. The plain offset is 16 * 2048 = 32768 with its end at
    // 34816, so 34815 is one short as well.
    struct Case {
        size_t size, pvd;
        bool found;
    } cases[] = {
        {40000, 37656, true},                          // raw sector 16, Mode 2 Form 1 user data
        {40000, 32768, true},                          // 2048-byte sector 16, after the raw probe failed
        {39703, 32768, true},                          // too short for the raw probe: only the 2048-byte one
        {39703, 37656, false},                         // the raw probe would run past the end
        {34816, 32768, true},  {34815, 32768, false},  // no probe at all
        {0, 0, false},
    };
    for (const Case &c : cases) {
        write_file(dir() / "probe.img", with_pvd_at(c.size, c.pvd));
        const DiscIdentity id = identify_disc(dir() / "probe.img", "", 0, false, false, nullptr);
        SCOPED_TRACE(std::to_string(c.size) + " @" + std::to_string(c.pvd));
        // Opening and recognising are separate results: even the file of zero bytes counts as
        // opened.
        EXPECT_TRUE(id.opened);
        EXPECT_EQ(id.iso_found, c.found);
        EXPECT_EQ(id.error, c.found ? "" : kNoPvd);
    }
}

TEST_F(DiscIdentityTest, SerialAndVolumeFromAPlainImage) {
    // Both sector formats go through the same checks, and the second round overwrites the first
    // file.
    for (bool raw : {false, true}) {
        TinyDisc d;
        d.raw = raw;
        // The trailing space and tab must be gone from the reported volume name.
        d.volume_id = "SPACED \t";
        d.boot_line = "BOOT = cdrom:\\SCES_123.45;1\r\n";
        write_tiny_disc(dir() / "game.iso", d);
        // The expected serial is in lower case on purpose: it still has to match, while id.serial
        // keeps the upper-case form found on the disc.
        const DiscIdentity id = identify_disc(dir() / "game.iso", "sces-12345", 0, false, false, nullptr);
        EXPECT_TRUE(id.iso_found) << raw;
        EXPECT_EQ(id.volume_id, "SPACED");
        EXPECT_EQ(id.serial, "SCES-12345");
        EXPECT_EQ(id.region, "PAL");
        EXPECT_TRUE(id.serial_checked && id.serial_match);
        EXPECT_EQ(id.track_count, 1);
        // With a single track the lead-out begins right after the last sector, so it equals the
        // sector count.
        EXPECT_EQ(id.leadout_lba, d.sectors);
    }
    // The boot file's own name matches an expected serial without any boot line.
    TinyDisc d;
    // There is no "cdrom:" in this text, so the scan finds nothing and id.serial stays empty.
    // serial_match is true all the same, so a match does not mean that a serial was read.
    d.boot_line = "ABCD_123.45";
    write_tiny_disc(dir() / "named.iso", d);
    const DiscIdentity id = identify_disc(dir() / "named.iso", "ABCD-12345", 0, false, false, nullptr);
    EXPECT_EQ(id.serial, "");
    EXPECT_TRUE(id.serial_match);
    EXPECT_EQ(id.region, "");  // expected serial has no known prefix
}

TEST_F(DiscIdentityTest, MissingUnreadableAndForeignImages) {
    const std::string not_open = "Could not open the disc image or its CUE-referenced BIN file.";
    // A folder with an image's extension must fail like a missing file, with the same text.
    fs::create_directories(dir() / "folder.bin");
    write_text(dir() / "orphan.cue", "FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    write_file(dir() / "empty.bin", {});
    // 200000 bytes are enough for both descriptor probes, so the refusal comes from the contents
    // and not from the size. The same bytes under the .chd name do not even count as opened.
    std::vector<uint8_t> noise(200000);
    for (size_t i = 0; i < noise.size(); i++) noise[i] = uint8_t(i * 131 + (i >> 7));
    write_file(dir() / "noise.bin", noise);
    write_file(dir() / "noise.chd", noise);
    // In this table the region follows `opened`: the expected serial's PAL is reported for the two
    // files that open and is left empty for the others. The TOC is a separate matter, as empty.bin
    // opens without one.
    struct Case {
        const char *name;
        bool opened, toc;
        std::string error;
        const char *region;
    } cases[] = {
        {"missing.iso", false, false, not_open, ""},
        {"folder.bin", false, false, not_open, ""},
        // The cue sheet's own text is not read as an image: its note says what is wrong.
        {"orphan.cue", false, false,
         "The cue sheet \"orphan.cue\" references files that are not next to it: \"gone.bin\".", ""},
        {"empty.bin", true, false, kNoPvd, "PAL"},  // the later failure's text replaces the mount's
        {"noise.bin", true, true, kNoPvd, "PAL"},   // not a PlayStation image: region from the expected serial
        {"noise.chd", false, false, "Could not open or decode the CHD disc image.", ""},
    };
    // Left at its defaults it asks for nothing special, so the netplay result below depends on the
    // TOC alone.
    NetplayDiscExpect expect;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DiscIdentity id = identify_disc(dir() / c.name, "SLES-00001", 0, true, true, &expect);
        EXPECT_EQ(id.opened, c.opened);
        EXPECT_EQ(id.toc_mounted, c.toc);
        // None of these flags may be set for a failed image, although a serial is expected and
        // both switches in the call are on.
        EXPECT_FALSE(id.iso_found || id.serial_match || id.crc_computed || id.crc_match);
        EXPECT_EQ(id.error, c.error);
        EXPECT_EQ(id.serial, "");
        EXPECT_EQ(id.region, c.region);
        EXPECT_EQ(id.netplay_ok, c.toc);
        EXPECT_EQ(id.netplay_message, c.toc ? "" : "Disc TOC could not be opened for netplay.");
    }
    // With no expectation passed in, netplay_ok stays true even for a file that does not exist.
    EXPECT_EQ(identify_disc(dir() / "missing.iso", "", 0, false, false, nullptr).netplay_ok, true);
}

TEST_F(DiscIdentityTest, CueWithAMissingTrackFallsBackAndFailsACueRequirement) {
    TinyDisc d;
    d.raw = true;
    write_tiny_disc(dir() / "game.bin", d);
    // The sheet lists two tracks, but only the first one's file is written. That is what forces
    // the fallback to the single image.
    write_text(dir() / "game.cue",
               "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
               "FILE \"game (Track 2).bin\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n");
    NetplayDiscExpect expect;
    expect.require_cue = true;
    const DiscIdentity id = identify_disc(dir() / "game.cue", "", 0, false, false, &expect);
    // The fallback still gives a mounted TOC and a readable file system, with one track instead of
    // two. via_cue stays false, so a caller can tell this from a complete sheet.
    EXPECT_TRUE(id.cue_fallback && id.toc_mounted && id.iso_found);
    EXPECT_FALSE(id.via_cue);
    EXPECT_EQ(id.track_count, 1);
    // No boot line is set in this test, so this serial is the one TinyDisc has by default.
    EXPECT_EQ(id.serial, "SLUS-00001");
    // The image itself is usable; the check fails solely because require_cue is set.
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.netplay_message,
              "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
}

TEST(NetplayDiscExpectation, RulesInOrder) {
    // A disc that meets the rules. Each case copies it and changes one side or both, so cases do
    // not affect each other.
    DiscIdentity good;
    good.toc_mounted = true;
    good.via_cue = true;
    good.track_count = 3;
    good.leadout_lba = 250000;
    good.toc_fingerprint = std::string(64, 'a');
    struct Case {
        const char *what;
        // The lambdas capture nothing, which is what lets them convert to a plain function
        // pointer. One that captured a local would not compile here.
        void (*change)(DiscIdentity &, NetplayDiscExpect &);
        const char *message;  // empty: passes
    } cases[] = {
        {"nothing required", [](DiscIdentity &, NetplayDiscExpect &) {}, ""},
        {"all met",
         [](DiscIdentity &, NetplayDiscExpect &e) { e = {true, 3, true, 250000, std::string(64, 'a'), true}; }, ""},
        {"any track count", [](DiscIdentity &, NetplayDiscExpect &e) { e.required_tracks = 0; }, ""},
        {"no TOC", [](DiscIdentity &i, NetplayDiscExpect &) { i.toc_mounted = false; },
         "Disc TOC could not be opened for netplay."},
        {"bare image", [](DiscIdentity &i, NetplayDiscExpect &e) { i.via_cue = false, e.require_cue = true; },
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"fallback", [](DiscIdentity &i, NetplayDiscExpect &e) { i.cue_fallback = true, e.require_cue = true; },
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"tracks",
         [](DiscIdentity &, NetplayDiscExpect &e) {
             e.required_tracks = 2;
             e.check_leadout = true;  // the track rule comes first
         },
         "Disc has 3 track(s); netplay requires 2 (use the supported multi-track .cue dump)."},
        {"lead-out",
         [](DiscIdentity &, NetplayDiscExpect &e) {
             e.check_leadout = true;
             // Above 2147483647, the largest signed 32-bit value. Printed as signed it would read
             // -294967296, so the expected text also checks the number's type.
             e.required_leadout_lba = 4000000000u;
         },
         "Disc lead-out LBA 250000 != required 4000000000."},
        {"fingerprint case", [](DiscIdentity &, NetplayDiscExpect &e) { e.required_disc_fp = std::string(64, 'A'); },
         "Disc TOC fingerprint does not match this build's required dump."},
    };
    for (const Case &c : cases) {
        DiscIdentity id = good;
        // Both results start out wrong. A pass has to set the flag and clear the old text, and a
        // failure has to replace it, or "stale" would show up in the comparison.
        id.netplay_ok = false;
        id.netplay_message = "stale";
        NetplayDiscExpect e;
        // The change has to come before the check, since it edits the disc and the expectation
        // that the rules then read.
        c.change(id, e);
        apply_netplay_disc_expect(id, e);
        // An empty expected message stands for a pass, so the flag and the text are checked
        // against the same entry. The fingerprint case differs from the good disc in letter case
        // alone and must fail, so that comparison is exact.
        EXPECT_EQ(id.netplay_ok, std::string(c.message).empty()) << c.what;
        EXPECT_EQ(id.netplay_message, c.message) << c.what;
    }
}
