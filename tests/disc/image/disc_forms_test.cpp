// One test disc made by the test-disc tool's builder in several forms (one BIN
// with its cue, a cue with a BIN per track, CHDs made from both, a bare BIN and
// a 2048-byte ISO): identity must agree on what the disc is, and the track
// layout fingerprint must tell the full dumps from the one-track images.
#include "disc/hash/crc32.h"
#include "disc/hash/psx_sha256.h"
#include "disc/identity/disc_identity.h"
#include "disc/image/iso_reader.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/disc_builder.h"
#include "tools/psx_mkdisc/run_program.h"
#include "tools/psx_mkdisc/wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace PSXTovrelV4;
using psx_test::read_file;
using psx_test::write_file;
using psx_test::write_text;
namespace fs = std::filesystem;

namespace {

// The disc is built once for the whole suite, since it needs several builds and two runs of
// chdman. The tests only read the shared files, so they can run in any order.
class DiscFormsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the X characters in place, so it needs a writable string; the finished
        // folder name is read back from the same buffer.
        std::string tmpl = (fs::temp_directory_path() / "psxdiscforms-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        root_ = tmpl;
        fs::create_directories(root_ / "src/DATA");
        // The BOOT line has to name the executable written next. The serial expected later,
        // SCES-12345, is this file name SCES_123.45 in its usual printed form.
        write_text(root_ / "src/SYSTEM.CNF", "BOOT = cdrom:\\SCES_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\n");
        write_file(root_ / "src/SCES_123.45", std::vector<uint8_t>(6144, 0x5A));
        write_file(root_ / "src/DATA/LEVEL.DAT", std::vector<uint8_t>(9000, 0x33));
        PcmAudio tone{44100, 2, {}};
        // A quarter of a second of stereo sound: 11025 sample pairs, with the right channel the
        // negative of the left.
        for (int i = 0; i < 44100 / 4; i++) {
            const int16_t v = int16_t(8000 * std::sin(i * 0.05));
            tone.samples.insert(tone.samples.end(), {v, int16_t(-v)});
        }
        std::string error;
        ASSERT_TRUE(wav_write(root_ / "tone.wav", tone, error)) << error;

        DiscSpec spec;
        spec.source_dir = root_ / "src";
        spec.volume_id = "DISCID";
        spec.audio_tracks = {root_ / "tone.wav"};
        spec.out_dir = root_ / "one";
        spec.name = "game";
        ASSERT_TRUE(build_disc(spec, one_, error)) << error;
        // Only the output folder, the name and the split flag change. Source files, volume name
        // and audio stay the same, so both builds describe one disc and may be compared.
        spec.out_dir = root_ / "split";
        spec.name = "split";
        spec.split = true;
        ASSERT_TRUE(build_disc(spec, split_, error)) << error;
        // Running these tests needs the chdman program; without it the suite setup fails. One CHD
        // is made from each cue so that the single-file and split layouts are both converted.
        for (const auto &[cue, chd] : {std::pair{one_.cue, root_ / "one.chd"}, {split_.cue, root_ / "split.chd"}})
            ASSERT_EQ(run_program({"chdman", "createcd", "-f", "-i", cue.string(), "-o", chd.string()}, {}), 0);

        fs::create_directories(root_ / "bare");
        // Copied into a folder without a cue sheet. Next to its sheet the BIN would be redirected
        // and could not be tested as a bare image.
        fs::copy_file(one_.bins[0], root_ / "bare/game.bin");
        PS1::ISOReader reader;
        ASSERT_TRUE(reader.Open(one_.cue.string()));
        // The ISO is taken from the built disc through the reader, 2048 bytes of user data per
        // sector. The loop stops at data_sectors, so the audio track is left out.
        std::vector<uint8_t> iso(size_t(one_.data_sectors) * 2048);
        for (uint32_t lba = 0; lba < one_.data_sectors; lba++)
            ASSERT_TRUE(reader.ReadSector(lba, iso.data() + lba * 2048));
        fs::create_directories(root_ / "iso");
        write_file(root_ / "iso/game.iso", iso);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error_code form does not throw, so a failed clean-up cannot bring down the test run.
        fs::remove_all(root_, ec);
    }

    static fs::path root_;
    // Filled in by SetUpTestSuite; the tests take cue paths, BIN paths and the data sector count
    // from them.
    static DiscResult one_, split_;
};

fs::path DiscFormsTest::root_;
DiscResult DiscFormsTest::one_, DiscFormsTest::split_;

std::string sha256_hex(const std::string &text) {
    uint8_t d[32];
    psx_sha256_compute(text.data(), text.size(), d);
    // 64 hex digits and a terminator. Each snprintf writes two digits and a zero, which the next
    // pass overwrites; the last zero lands at index 64.
    char hex[65];
    for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// Reads the file on its own and hashes its bytes, which gives a reference that does not pass
// through identify_disc.
uint32_t crc_of(const fs::path &p) {
    const std::vector<uint8_t> bytes = read_file(p);
    return crc32_compute(bytes.data(), bytes.size());
}

}  // namespace

TEST_F(DiscFormsTest, EveryFormGivesTheSameSerialRegionAndVolume) {
    const fs::path forms[] = {one_.cue,
                              one_.bins[0],
                              split_.cue,
                              root_ / "one.chd",
                              root_ / "split.chd",
                              root_ / "bare/game.bin",
                              root_ / "iso/game.iso"};
    for (const fs::path &form : forms) {
        // An empty serial, a CRC of 0, both flags off and no netplay expectation: nothing is
        // compared, so the checked fields must stay false and netplay_ok true.
        const DiscIdentity id = identify_disc(form, "", 0, false, false, nullptr);
        SCOPED_TRACE(form.string());
        EXPECT_TRUE(id.opened && id.iso_found && id.toc_mounted);
        EXPECT_EQ(id.serial, "SCES-12345");
        EXPECT_EQ(id.region, "PAL");
        EXPECT_EQ(id.volume_id, "DISCID");
        EXPECT_FALSE(id.serial_checked || id.crc_checked || id.crc_computed);
        EXPECT_TRUE(id.netplay_ok);
        EXPECT_EQ(id.error, "");
    }
}

TEST_F(DiscFormsTest, FullDumpsShareOneFingerprintAndBareImagesAreOneTrack) {
    const DiscIdentity ref = identify_disc(one_.cue, "", 0, false, false, nullptr);
    EXPECT_EQ(ref.track_count, 2);
    EXPECT_TRUE(ref.via_cue);
    EXPECT_EQ(ref.toc_fingerprint.size(), 64u);
    // Two of the forms are BINs asked for directly. They still count two tracks because their cue
    // sheets lie beside them and are mounted instead.
    for (const fs::path &form : {one_.bins[0], split_.cue, split_.bins[0], root_ / "one.chd", root_ / "split.chd"}) {
        const DiscIdentity id = identify_disc(form, "", 0, false, false, nullptr);
        SCOPED_TRACE(form.string());
        EXPECT_EQ(id.track_count, 2);
        EXPECT_EQ(id.leadout_lba, ref.leadout_lba);
        EXPECT_EQ(id.toc_fingerprint, ref.toc_fingerprint);
    }
    EXPECT_TRUE(identify_disc(one_.bins[0], "", 0, false, false, nullptr).redirected_to_cue);

    // A bare image is one data track from LBA 0; its fingerprint is that text's digest.
    for (const auto &[form, sectors] :
         {std::pair{root_ / "bare/game.bin", ref.leadout_lba}, {root_ / "iso/game.iso", one_.data_sectors}}) {
        // The bare BIN still contains the audio sectors, so it ends at the same lead-out as the
        // full dump. The ISO ends after the data sectors. Neither has anything that tells of a
        // second track.
        const DiscIdentity id = identify_disc(form, "", 0, false, false, nullptr);
        SCOPED_TRACE(form.string());
        EXPECT_FALSE(id.via_cue);
        EXPECT_EQ(id.track_count, 1);
        EXPECT_EQ(id.leadout_lba, sectors);
        // Spells out the exact text that is hashed. Changing a single character of it would change
        // fingerprints for discs that are already known by them.
        EXPECT_EQ(id.toc_fingerprint, sha256_hex("psxtovrel-toc-v1\ntracks=1\nleadout=" + std::to_string(sectors) +
                                                 "\nt=1,a=0,start=0,pregap=0\n"));
        // For the BIN the lead-out is the same as in the full dump, so the track list alone has to
        // make the difference.
        EXPECT_NE(id.toc_fingerprint, ref.toc_fingerprint);
    }
}

TEST_F(DiscFormsTest, CrcCoversTheDataFileOrEveryChdSector) {
    const uint32_t whole = crc_of(one_.bins[0]);
    struct Case {
        fs::path path;
        uint32_t crc;
    } cases[] = {
        {one_.cue, whole},                     // one BIN holds every track
        {split_.cue, crc_of(split_.bins[0])},  // the data track's file alone
        {root_ / "iso/game.iso", crc_of(root_ / "iso/game.iso")},
        {root_ / "one.chd", whole},  // every sector in raw form: the same bytes as the BIN
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.string());
        // The CRC is passed as the expected value and also read back from the result, so both the
        // computing and the comparing are tested.
        DiscIdentity id = identify_disc(c.path, "", c.crc, true, true, nullptr);
        EXPECT_TRUE(id.crc_computed && id.crc_checked && id.crc_match);
        EXPECT_EQ(id.crc32, c.crc);
        // Flipping the lowest bit makes an expected value that is sure to be wrong. The CRC is
        // still computed; only the match turns false.
        id = identify_disc(c.path, "", c.crc ^ 1, true, true, nullptr);
        EXPECT_TRUE(id.crc_computed);
        EXPECT_FALSE(id.crc_match);
    }
}

TEST_F(DiscFormsTest, ExpectedSerialMatchesInAnyCaseAndInItsFileForm) {
    struct Case {
        const char *expected;
        bool match;
    } cases[] = {{"SCES-12345", true}, {"sces-12345", true}, {"SCES_123.45", true}, {"SLUS-00001", false}};
    // One cue and one CHD are enough to show that the comparison does not depend on how the disc
    // was opened.
    for (const fs::path &form : {one_.cue, root_ / "split.chd"})
        for (const Case &c : cases) {
            SCOPED_TRACE(form.string() + " " + c.expected);
            const DiscIdentity id = identify_disc(form, c.expected, 0, false, false, nullptr);
            EXPECT_TRUE(id.serial_checked);
            // The file form SCES_123.45 counts as equal to SCES-12345, so punctuation and letter
            // case do not decide the match.
            EXPECT_EQ(id.serial_match, c.match);
            EXPECT_EQ(id.region, "PAL");  // the disc's own serial decides
        }
}

TEST_F(DiscFormsTest, NetplayExpectationHoldsForEveryRouteIncludingChd) {
    const DiscIdentity ref = identify_disc(one_.cue, "", 0, false, false, nullptr);
    NetplayDiscExpect expect;
    // The expectation is taken from the single-BIN form and then applied to others, which works
    // only because the full dumps share one lead-out and one fingerprint.
    expect.require_cue = true;
    expect.required_tracks = 2;
    expect.check_leadout = true;
    expect.required_leadout_lba = ref.leadout_lba;
    expect.required_disc_fp = ref.toc_fingerprint;
    DiscIdentity id = identify_disc(split_.cue, "", 0, false, false, &expect);
    // The split cue has different files from the reference but the same track layout, and it is
    // the layout that counts.
    EXPECT_TRUE(id.netplay_ok) << id.netplay_message;
    // A CHD carries no cue sheet, so a cue requirement refuses it.
    id = identify_disc(root_ / "one.chd", "", 0, false, false, &expect);
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.netplay_message,
              "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    expect.require_cue = false;
    // Without the cue requirement the same CHD passes on track count, lead-out and fingerprint.
    id = identify_disc(root_ / "one.chd", "", 0, false, false, &expect);
    EXPECT_TRUE(id.netplay_ok) << id.netplay_message;
    id = identify_disc(root_ / "iso/game.iso", "", 0, false, false, &expect);
    // The ISO's lead-out and fingerprint are wrong as well, but the message is about the track
    // count.
    EXPECT_EQ(id.netplay_message, "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump).");
}
