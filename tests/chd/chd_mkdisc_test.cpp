// Discs from the test-disc tool through chdman: every Form 1 frame must be
// recognised as having valid ECC (chdman strips and flags it), XA Form 2 frames
// not, and the CHD must read back sector-identical.
#include "chd_fixtures.h"
#include "disc/image/chd.h"
#include "disc/image/iso_reader.h"
#include "tools/psx_mkdisc/disc_builder.h"
#include "tools/psx_mkdisc/wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace chd_test;

namespace {

class ChdMkDiscTest : public psx_test::TempDirTest {};

PcmAudio sine(uint32_t rate, int channels, size_t frames) {
    PcmAudio a{rate, channels, {}};
    // The index counts samples, not frames, so in stereo the left and right values are
    // neighbouring points of the curve.
    for (size_t i = 0; i < frames * size_t(channels); i++)
        a.samples.push_back(int16_t(9000 * std::sin(double(i) * 0.01)));
    return a;
}

}  // namespace

TEST_F(ChdMkDiscTest, EveryForm1FrameIsFlaggedEccValid) {
    fs::create_directories(dir() / "src/DIR");
    psx_test::write_text(dir() / "src/SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n");
    // 120 * 2048 + 5 bytes need 121 sectors, which is why more than 120 Form 1 frames are expected
    // below.
    psx_test::write_file(dir() / "src/DIR/BIG.DAT", std::vector<uint8_t>(120 * 2048 + 5, 0x3C));
    std::string error;
    // A stereo XA sector at 37800 Hz holds 2016 sample frames, so this gives the 5 Form 2 sectors
    // counted at the end.
    ASSERT_TRUE(wav_write(dir() / "xa.wav", sine(37800, 2, 5 * 2016), error));
    ASSERT_TRUE(wav_write(dir() / "cd.wav", sine(44100, 2, 40 * 588), error));
    DiscSpec spec;
    spec.source_dir = dir() / "src";
    spec.xa_files = {{"DIR/VOICE.XA", dir() / "xa.wav", 1, 1}};
    spec.audio_tracks = {dir() / "cd.wav"};
    spec.out_dir = dir() / "disc";
    DiscResult disc;
    ASSERT_TRUE(build_disc(spec, disc, error)) << error;
    // Allowing cdlz alone puts it in slot 0, so a hunk of map type 0 is known to begin with an ECC
    // bitmap.
    ASSERT_TRUE(make_chd(disc.cue, dir() / "disc.chd", {"-c", "cdlz"}));

    PS1::ISOReader cue;
    ASSERT_TRUE(cue.Open(disc.cue.string()));
    chd_file *f = nullptr;
    ASSERT_EQ(chd_open((dir() / "disc.chd").c_str(), CHD_OPEN_READ, nullptr, &f), CHDERR_NONE);
    const uint32_t per_hunk = chd_get_header(f)->hunkbytes / 2448;
    std::ifstream raw(dir() / "disc.chd", std::ios::binary);
    int form1 = 0, form2 = 0;
    for (uint32_t lba = 0; lba < disc.data_sectors; lba++) {
        chd_map_entry e;
        ASSERT_EQ(chd_get_map_entry(f, lba / per_hunk, &e), CHDERR_NONE);
        ASSERT_EQ(e.type, 0) << "hunk " << lba / per_hunk << " is not cdlz";
        uint8_t bitmap = 0;
        // The bitmap is read straight from the file, since the decoder does not hand it out. With
        // 8 frames per hunk, LBA 13 is frame 5 of hunk 1: byte 0, bit 5.
        raw.seekg(std::streamoff(e.offset + (lba % per_hunk) / 8));
        raw.read(reinterpret_cast<char *>(&bitmap), 1);
        bool flagged = bitmap & (1u << (lba % per_hunk % 8));
        uint8_t s[2352];
        ASSERT_TRUE(cue.ReadRawSector(lba, s));
        // Byte 18 is the submode, after 12 sync bytes, 4 header bytes, file and channel; 0x20 is
        // its Form 2 bit.
        bool is_form2 = s[18] & 0x20;
        EXPECT_EQ(flagged, !is_form2) << "LBA " << lba;
        (is_form2 ? form2 : form1)++;
    }
    chd_close(f);
    EXPECT_EQ(form2, 5);
    EXPECT_GT(form1, 120);

    PS1::ISOReader chd;
    ASSERT_TRUE(chd.Open((dir() / "disc.chd").string()));
    ASSERT_EQ(chd.GetSectorCount(), cue.GetSectorCount());
    uint8_t x[2352], y[2352];
    // This pass runs over the audio track as well, which the bitmap loop leaves out.
    for (uint32_t lba = 0; lba < cue.GetSectorCount(); lba++) {
        ASSERT_TRUE(cue.ReadRawSector(lba, x) && chd.ReadRawSector(lba, y));
        ASSERT_EQ(0, std::memcmp(x, y, 2352)) << lba;
    }
    char cnf[32] = {};
    // The file holds 26 bytes, line end included; the limit of 31 leaves a zero at the end of cnf.
    EXPECT_EQ(chd.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t *>(cnf), 31), 26u);
}
