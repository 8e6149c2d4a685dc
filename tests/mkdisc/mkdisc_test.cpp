/*
 * Builds small PlayStation discs from generated files and sounds, then reads them back through the
 * ISO reader down to raw sectors. The fixture writes its sources into a temporary folder and
 * prepares one DiscSpec; tests change that spec and call build, or call build_disc directly where
 * a failure is expected. Sound that went through lossy XA ADPCM is judged by its signal-to-noise
 * ratio, disc images are compared byte by byte. The XA codec and the command line are also tested
 * without a disc. The fixture needs sox to run, and the CHD round trip needs chdman.
 */
#include "disc/cdrom/cd_sector.h"
#include "disc/hash/psx_sha256.h"
#include "disc/image/iso_reader.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/disc_builder.h"
#include "tools/psx_mkdisc/mkdisc_args.h"
#include "tools/psx_mkdisc/run_program.h"
#include "tools/psx_mkdisc/wav_file.h"
#include "tools/psx_mkdisc/xa_adpcm.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>

namespace fs = std::filesystem;
using psx_test::read_file;
using psx_test::write_file;
using psx_test::write_text;

namespace {

// Makes interleaved samples, frames times channels of them. The channels differ in pitch, so
// swapped or merged channels do not pass as equal: at 440 Hz the left one carries 440 and 1364 Hz,
// the right one 880 and 1364 Hz.
PcmAudio tone(uint32_t rate, int channels, size_t frames, double hz) {
    PcmAudio a;
    a.rate = rate;
    a.channels = channels;
    for (size_t i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) {
            double t = double(i) / rate;
            // The two sines peak at 12000 + 4000 = 16000, well inside the 16-bit range, so no
            // sample is clipped.
            double v = 12000 * std::sin(2 * M_PI * hz * (c + 1) * t) + 4000 * std::sin(2 * M_PI * 3.1 * hz * t);
            a.samples.push_back(int16_t(std::lround(v)));
        }
    return a;
}

// Signal-to-noise ratio in dB of `decoded` against `source`.
double snr_db(const std::vector<int16_t> &source, const int16_t *decoded, size_t n) {
    // Both inputs must hold at least n samples. Sums of squares in double keep long sounds from
    // overflowing.
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; i++) {
        signal += double(source[i]) * source[i];
        double d = double(source[i]) - decoded[i];
        noise += d * d;
    }
    // The noise is held at 1 or more, so an exact copy does not divide by zero. A result of 30
    // means the noise has a thousandth of the signal's power.
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

// Gives the 32 raw digest bytes, not hex text: good for comparing, unreadable when printed. The
// length is passed along, so zero bytes in the digest do not end the string.
std::string sha256_of(const fs::path &p) {
    auto bytes = read_file(p);
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    return std::string(reinterpret_cast<char *>(d), 32);
}

class MkDiscTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        // Has to come first, since the paths below are all built on dir().
        TempDirTest::SetUp();
        fs::create_directories(dir() / "src/DATA");
        write_text(dir() / "src/SYSTEM.CNF", "BOOT = cdrom:\\SLUS_999.99;1\r\nTCB = 4\r\n");
        // 10240 bytes fill exactly five 2048-byte sectors, the case without a partly filled last
        // sector.
        std::vector<uint8_t> exe(2048 + 8192);
        for (size_t i = 0; i < exe.size(); i++) exe[i] = uint8_t(i * 5 + 1);
        write_file(dir() / "src/SLUS_999.99", exe);
        // 5000 bytes take two full sectors and 904 bytes of a third.
        write_file(dir() / "src/DATA/LEVEL.BIN", std::vector<uint8_t>(5000, 0xA5));
        std::string error;
        // A hundred frames more than three sectors hold, so the file needs a fourth sector that is
        // mostly padding.
        stereo = tone(37800, 2, 3 * kXaStereoFramesPerSector + 100, 440);
        ASSERT_TRUE(wav_write(dir() / "speech.wav", stereo, error)) << error;
        // Seven samples more than one sector holds, so the mono file needs two sectors of its own.
        mono = tone(18900, 1, kXaMonoSamplesPerSector + 7, 300);
        ASSERT_TRUE(wav_write(dir() / "mono.wav", mono, error)) << error;
        ASSERT_EQ(run_program({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir() / "tone.wav").string(),
                               "synth", "0.5", "sine", "440"},
                              {}),
                  0);

        spec.source_dir = dir() / "src";
        spec.volume_id = "MKDISC";
        // After the two paths come file number and channel, then the interleave: speech is file 1,
        // channel 3; mono is file 2, channel 0, with one own sector in four. The sector checks
        // below expect these numbers.
        spec.xa_files = {{"DATA/SPEECH.XA", dir() / "speech.wav", 1, 3}, {"MONO.XA", dir() / "mono.wav", 2, 0, 4}};
        // The same sound twice gives the disc audio tracks 2 and 3 behind the data track.
        spec.audio_tracks = {dir() / "tone.wav", dir() / "tone.wav"};
        spec.out_dir = dir() / "out";
    }

    DiscResult build(const std::string &name, bool split) {
        spec.name = name;
        spec.split = split;
        DiscResult result;
        std::string error;
        // The fatal ASSERT macros cannot be used in a function that returns a value, so after a
        // failure the caller goes on with whatever result holds.
        EXPECT_TRUE(build_disc(spec, result, error)) << error;
        return result;
    }

    PcmAudio stereo, mono;
    DiscSpec spec;
};

}  // namespace

TEST(XaAdpcm, SectorRoundTripStaysCloseToTheSource) {
    struct Case {
        bool stereo;
        uint32_t rate;
    } cases[] = {{true, 37800}, {false, 18900}};
    for (const Case &c : cases) {
        // Two sectors' worth of sound, so the second one depends on the state carried over from
        // the first.
        PcmAudio a =
            tone(c.rate, c.stereo ? 2 : 1, 2 * (c.stereo ? kXaStereoFramesPerSector : kXaMonoSamplesPerSector), 523);
        size_t per = c.stereo ? kXaStereoFramesPerSector : kXaMonoSamplesPerSector;
        // ADPCM predicts from earlier samples. Encoder and decoder therefore keep a pair of
        // histories each, declared outside the sector loop; starting afresh at the second sector
        // would break the prediction.
        XaHistory el, er, dl, dr;
        // Two sectors of left and right pairs; the decoder writes pairs for mono sound as well.
        std::vector<int16_t> decoded(2 * 2 * per);
        for (int s = 0; s < 2; s++) {
            uint8_t data[kXaSectorDataBytes];
            // The source moves on by one sector of its own channels, while the output below always
            // moves on by two samples per frame.
            xa_encode_sector(a.samples.data() + s * per * a.channels, per, c.stereo, el, er, data);
            EXPECT_EQ(xa_decode_sector(data, c.stereo, dl, dr, decoded.data() + s * per * 2), per);
        }
        if (c.stereo) {
            EXPECT_GT(snr_db(a.samples, decoded.data(), decoded.size()), 30.0);
        } else {
            // Takes the left sample of each decoded pair to get back a plain mono row that lines
            // up with the source.
            std::vector<int16_t> left(per * 2);
            for (size_t i = 0; i < left.size(); i++) left[i] = decoded[2 * i];
            EXPECT_GT(snr_db(a.samples, left.data(), left.size()), 30.0);
            EXPECT_EQ(dr.old, dl.old);  // mono leaves the right history equal to the left
        }
    }
}

TEST(XaAdpcm, DecoderFollowsTheUnitHeader) {
    // One unit with range 13 decodes its nibbles without shift; range 0 shifts by 12.
    uint8_t data[kXaSectorDataBytes] = {};
    // The low four bits of a header byte are the range and the bits above them the filter. Filter
    // 0 adds nothing from the history, so the expected values are the signed nibbles, shifted.
    data[4] = 0x0D;   // unit 0: filter 0, range 13
    data[5] = 0x00;   // unit 1: filter 0, range 0 (shift 12)
    // One byte holds a sample for two units, the lower one in the low nibble, and a row of samples
    // is four bytes, which is why sample 1 lies at offset 20.
    data[16] = 0x7F;  // sample 0: unit 0 nibble 0xF (-1), unit 1 nibble 7
    data[20] = 0x89;  // sample 1: unit 0 nibble 9 (-7), unit 1 nibble 8 (-8)
    XaHistory l, r;
    std::vector<int16_t> out(kXaStereoFramesPerSector * 2);
    xa_decode_sector(data, true, l, r, out.data());
    // In stereo unit 0 is the left channel and unit 1 the right, so the output runs unit 0, unit
    // 1, then the next sample. The last value is -8 shifted by 12, the lowest 16-bit number.
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], 7 << 12);
    EXPECT_EQ(out[2], -7);
    EXPECT_EQ(out[3], -32768);
}

TEST_F(MkDiscTest, DiscReadsBackThroughTheReader) {
    DiscResult r = build("game", false);
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(r.cue.string()));
    EXPECT_EQ(reader.GetVolumeID(), "MKDISC");
    ASSERT_EQ(reader.TrackCount(), 3u);
    EXPECT_FALSE(reader.TrackIsAudio(1));
    EXPECT_TRUE(reader.TrackIsAudio(2));
    // The pregap is 150 sectors, two seconds at 75 sectors a second, and is stored right behind
    // the data track.
    EXPECT_EQ(reader.TrackStartLBA(2), r.data_sectors + 150);
    EXPECT_EQ(reader.TrackPregapLBA(2), r.data_sectors);

    char cnf[64] = {};
    // The lower-case name must find SYSTEM.CNF. Reading at most 63 bytes leaves the array's last
    // zero as terminator; the file has 38.
    ASSERT_EQ(reader.ReadFile("system.cnf", reinterpret_cast<uint8_t *>(cnf), 63), 38u);
    EXPECT_STREQ(cnf, "BOOT = cdrom:\\SLUS_999.99;1\r\nTCB = 4\r\n");
    std::vector<uint8_t> exe(10240);
    ASSERT_EQ(reader.ReadFile("SLUS_999.99", exe.data(), exe.size()), 10240u);
    EXPECT_EQ(exe, read_file(dir() / "src/SLUS_999.99"));
    PS1::ISOFileEntry level, speech;
    ASSERT_TRUE(reader.FindFile("DATA/LEVEL.BIN", level));
    ASSERT_TRUE(reader.FindFile("DATA/SPEECH.XA", speech));
    // The directory counts 2048 bytes for each of the file's four sectors, although a Form 2
    // sector carries more.
    EXPECT_EQ(speech.data_length, 4u * 2048);

    // Every data-track sector: Form 1 with valid EDC/ECC, or an XA Form 2 sector
    // with its subheader and EDC.
    uint8_t s[2352];
    int form2 = 0;
    for (uint32_t lba = 0; lba < r.data_sectors; lba++) {
        ASSERT_TRUE(reader.ReadRawSector(lba, s));
        // Bit 0x20 of the submode byte marks a Form 2 sector.
        if (s[18] & 0x20) {
            form2++;
            // The four subheader bytes are stored twice in a row, and both copies must agree.
            EXPECT_EQ(std::memcmp(s + 16, s + 20, 4), 0);
            uint32_t edc;
            // The checksum fills the last four bytes and covers the 2332 bytes from the subheader
            // up to it: 16 + 2332 = 2348.
            std::memcpy(&edc, s + 2348, 4);
            EXPECT_EQ(edc, cd_sector_edc(s + 16, 2332)) << lba;
        } else {
            EXPECT_TRUE(cd_sector_form1_valid(s)) << lba;
        }
    }
    // Four sectors of speech and five of the mono file, its silent ones included.
    EXPECT_EQ(form2, 4 + 5);
    ASSERT_TRUE(reader.ReadRawSector(level.extent_lba + 2, s));
    EXPECT_EQ(s[18], 0x89);  // the file's last sector carries EOF
    ASSERT_TRUE(reader.ReadRawSector(level.extent_lba, s));
    EXPECT_EQ(s[18], 0x08);

    // The XA file's sectors decode back to the source waveform.
    XaHistory l, rh;
    std::vector<int16_t> decoded(4 * kXaStereoFramesPerSector * 2);
    for (uint32_t i = 0; i < 4; i++) {
        ASSERT_TRUE(reader.ReadRawSector(speech.extent_lba + i, s));
        EXPECT_EQ(s[16], 1);
        EXPECT_EQ(s[17], 3);
        // 0x64 is real time (0x40), Form 2 (0x20) and audio (0x04); the file's last sector adds
        // the end-of-file bit 0x80.
        EXPECT_EQ(s[18], i == 3 ? 0xE4 : 0x64);
        EXPECT_EQ(s[19], 0x01);  // stereo, 37,800 Hz, 4-bit
        // The sound starts at byte 24, behind 12 bytes of sync, 4 of header and 8 of subheader.
        // The histories run on from sector to sector, so these must be decoded in order.
        xa_decode_sector(s + 24, true, l, rh, decoded.data() + i * kXaStereoFramesPerSector * 2);
    }
    // Compares as many samples as the source has, which leaves out the padding of the fourth
    // sector.
    EXPECT_GT(snr_db(stereo.samples, decoded.data(), stereo.samples.size()), 30.0);
    // The mono file interleaves its two sectors with silent sectors of the
    // next channels, one of its own every four; its last sector ends the file.
    PS1::ISOFileEntry m;
    ASSERT_TRUE(reader.FindFile("MONO.XA", m));
    EXPECT_EQ(m.data_length, 5u * 2048);
    std::vector<int16_t> mono_decoded(2 * kXaMonoSamplesPerSector * 2);
    XaHistory ml, mr;
    for (uint32_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(reader.ReadRawSector(m.extent_lba + i, s));
        EXPECT_EQ(s[16], 2);
        // The mono file is channel 0, so the silent sectors between its own carry channels 1 to 3.
        EXPECT_EQ(s[17], i % 4);
        EXPECT_EQ(s[18], i == 4 ? 0xE4 : 0x64);
        EXPECT_EQ(s[19], 0x04);  // mono, 18,900 Hz
        // Sectors 0 and 4 are the file's own; i / 4 puts them into the first and second half of
        // the output.
        if (i % 4 == 0)
            xa_decode_sector(s + 24, false, ml, mr, mono_decoded.data() + i / 4 * kXaMonoSamplesPerSector * 2);
        else
            EXPECT_TRUE(std::all_of(s + 24, s + 24 + kXaSectorDataBytes, [](uint8_t b) { return b == 0; }));
    }
    std::vector<int16_t> mono_left;
    for (size_t i = 0; i < mono.samples.size(); i++) mono_left.push_back(mono_decoded[2 * i]);
    EXPECT_GT(snr_db(mono.samples, mono_left.data(), mono_left.size()), 30.0);

    // CD audio: silence in the stored pregap, then the tone as little-endian samples.
    PcmAudio t;
    std::string error;
    ASSERT_TRUE(wav_read(dir() / "tone.wav", t, error));
    ASSERT_TRUE(reader.ReadRawSector(reader.TrackPregapLBA(2), s));
    EXPECT_TRUE(std::all_of(s, s + 2352, [](uint8_t b) { return b == 0; }));
    ASSERT_TRUE(reader.ReadRawSector(reader.TrackStartLBA(2) + 1, s));
    // A sector holds 588 stereo frames, 2352 bytes, so the track's second sector starts at sample
    // 588 * 2.
    EXPECT_EQ(0, std::memcmp(s, t.samples.data() + 588 * 2, 2352));
    uint8_t q[12];
    bool valid;
    ASSERT_TRUE(reader.ReadSubChannelQ(reader.TrackStartLBA(3), q, &valid));
    // The first byte is control and address: no data bit, so an audio track, and mode 1, which
    // gives a position. The second is the track number.
    EXPECT_EQ(q[0], 0x01);
    EXPECT_EQ(q[1], 0x03);
}

TEST_F(MkDiscTest, RepeatableAndSplitMatchesSingle) {
    DiscResult a = build("one", false);
    // Neither a source file's time stamp nor the disc's name may get into the image, or the two
    // hashes below would differ.
    fs::last_write_time(dir() / "src/SYSTEM.CNF", fs::file_time_type::clock::now() + std::chrono::hours(5));
    DiscResult b = build("two", false);
    EXPECT_EQ(sha256_of(a.bins[0]), sha256_of(b.bins[0]));

    DiscResult split = build("split", true);
    ASSERT_EQ(split.bins.size(), 3u);
    // The pregap lies at the front of the track's own BIN: index 00 at its start and index 01 two
    // seconds in.
    EXPECT_NE(psx_test::read_text(split.cue).find("FILE \"split (Track 02).bin\" BINARY\n  TRACK 02 AUDIO\n"
                                                  "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"),
              std::string::npos);
    PS1::ISOReader one, parts;
    ASSERT_TRUE(one.Open(a.cue.string()));
    ASSERT_TRUE(parts.Open(split.cue.string()));
    ASSERT_EQ(one.GetSectorCount(), parts.GetSectorCount());
    for (int t = 1; t <= 3; t++) {
        EXPECT_EQ(one.TrackStartLBA(t), parts.TrackStartLBA(t));
        EXPECT_EQ(one.TrackPregapLBA(t), parts.TrackPregapLBA(t));
    }
    uint8_t x[2352], y[2352];
    // Read through the cue, the three BINs must give the same sectors as the single one. The
    // assertion stops at the first difference instead of reporting thousands.
    for (uint32_t lba = 0; lba < one.GetSectorCount(); lba++) {
        ASSERT_TRUE(one.ReadRawSector(lba, x) && parts.ReadRawSector(lba, y));
        ASSERT_EQ(0, std::memcmp(x, y, 2352)) << lba;
    }
}

TEST_F(MkDiscTest, ChdmanRoundTripIsByteExact) {
    DiscResult r = build("game", false);
    fs::path chd = dir() / "game.chd";
    ASSERT_EQ(run_program({"chdman", "createcd", "-f", "-i", r.cue.string(), "-o", chd.string()}, {}), 0);
    ASSERT_EQ(run_program({"chdman", "extractcd", "-f", "-i", chd.string(), "-o", (dir() / "x.cue").string(), "-ob",
                           (dir() / "x.bin").string()},
                          {}),
              0);
    // CHD packing loses nothing, so the BIN that comes out must have the same hash, audio tracks
    // and XA sectors included.
    EXPECT_EQ(sha256_of(r.bins[0]), sha256_of(dir() / "x.bin"));
}

TEST_F(MkDiscTest, BadInputsAreReported) {
    std::string error;
    DiscResult r;
    spec.name = "bad";
    // One part of the spec is bad at a time. The XA files are still good here, and the track list
    // is emptied afterwards so that the next errors come from the XA files.
    spec.audio_tracks = {dir() / "speech.wav"};  // 37,800 Hz is not CD audio
    EXPECT_FALSE(build_disc(spec, r, error));
    EXPECT_NE(error.find("44100 Hz stereo"), std::string::npos) << error;
    spec.audio_tracks.clear();
    spec.xa_files = {{"X.XA", dir() / "tone.wav", 1, 0}};
    EXPECT_FALSE(build_disc(spec, r, error));
    EXPECT_NE(error.find("37800 or 18900"), std::string::npos) << error;
    spec.xa_files = {{"X.XA", dir() / "missing.wav", 1, 0}};
    EXPECT_FALSE(build_disc(spec, r, error));
    // rfind with position 0 asks whether the text starts with the path: the message must name the
    // file before it says what is wrong.
    EXPECT_EQ(error.rfind((dir() / "missing.wav").string() + ": ", 0), 0u) << error;
    write_text(dir() / "text.wav", "not a sound file");
    spec.xa_files = {{"X.XA", dir() / "text.wav", 1, 0}};
    EXPECT_FALSE(build_disc(spec, r, error));
    EXPECT_EQ(error.rfind((dir() / "text.wav").string() + ": ", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(dir() / "out/.mkdisc_bad"));
}

// A name that climbs out of the output folder must not reach anything there:
// the old work folder was the name joined under --out and removed recursively.
TEST_F(MkDiscTest, NameIsOneFileNameAndNothingOutsideOutIsTouched) {
    fs::create_directories(dir() / "victim");
    write_text(dir() / "victim/keep.txt", "mine");
    fs::create_directories(dir() / "out/.mkdisc_disc");  // an older folder of the same name stays too
    // Covers both kinds of slash, the two dot names and the empty name. The quote is refused too:
    // the cue sheet writes the BIN's name between quotes, and it would end there.
    for (const char *name : {"x/../../victim", "../victim", "a/b", "a\\b", "..", ".", "", "say\"hi"}) {
        spec.name = name;
        DiscResult r;
        std::string error;
        EXPECT_FALSE(build_disc(spec, r, error)) << name;
        EXPECT_NE(error.find("one file name"), std::string::npos) << error;
    }
    EXPECT_EQ(psx_test::read_text(dir() / "victim/keep.txt"), "mine");
    EXPECT_TRUE(fs::is_directory(dir() / "out/.mkdisc_disc"));
    // A failed build leaves no work folder of its own behind.
    spec.name = "bad";
    spec.audio_tracks = {dir() / "speech.wav"};
    DiscResult r;
    std::string error;
    EXPECT_FALSE(build_disc(spec, r, error));
    // The folder made at the start is all that may be left, so both the refused names and the
    // failed build are checked.
    for (const auto &entry : fs::directory_iterator(dir() / "out")) EXPECT_EQ(entry.path().filename(), ".mkdisc_disc");
}

// A rebuild whose cue cannot be written keeps the old BIN beside the old cue
// (the BIN used to be overwritten first), and leaves nothing of its own.
TEST_F(MkDiscTest, BinAndCueAreNeverMixedAfterAFailedWrite) {
    spec.audio_tracks.clear();
    const DiscResult old = build("game", false);
    const std::string old_bin = sha256_of(old.bins[0]), old_cue = psx_test::read_text(old.cue);
    // Without a change of content an overwritten BIN would have the old hash, and the checks below
    // could not tell the difference.
    write_file(dir() / "src/DATA/LEVEL.BIN", std::vector<uint8_t>(9000, 0x5A));  // the new disc differs
    spec.name = "game";
    DiscResult r;
    std::string error;
    chmod(old.cue.c_str(), 0444);
    EXPECT_FALSE(build_disc(spec, r, error));
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    EXPECT_EQ(sha256_of(old.bins[0]), old_bin);
    EXPECT_EQ(psx_test::read_text(old.cue), old_cue);
    chmod(old.cue.c_str(), 0644);

    // The cue's name is taken by a folder: the new BIN is taken back out.
    fs::remove(old.cue);
    // The inner folder keeps the one in the cue's place from being empty, so it cannot be removed
    // or replaced like an empty one.
    fs::create_directories(dir() / "out/game.cue/inner");
    EXPECT_FALSE(build_disc(spec, r, error));
    EXPECT_EQ(sha256_of(old.bins[0]), old_bin);
    fs::remove_all(dir() / "out/game.cue");
    // Once the folder is gone, the BIN is all that may remain; any other entry would be a leftover
    // of the failed build.
    for (const auto &entry : fs::directory_iterator(dir() / "out")) EXPECT_EQ(entry.path().filename(), "game.bin");

    // Once writable, both are replaced.
    const DiscResult fresh = build("game", false);
    // Shows that the changed source does alter the BIN, which gives the equal hashes above their
    // meaning.
    EXPECT_NE(sha256_of(fresh.bins[0]), old_bin);
    EXPECT_TRUE(fs::exists(fresh.cue));
}

// Written sound is a plain 16-bit WAV file; read sound may come in any sample
// format (what sox makes of the same samples in 24-bit and float WAV files).
TEST_F(MkDiscTest, WavFilesWritePlainAndReadOtherSampleFormats) {
    const auto bytes = read_file(dir() / "mono.wav");
    ASSERT_EQ(bytes.size(), 44 + 2 * mono.samples.size()) << "a 44-byte header, then the samples";
    // The header is 12 bytes of RIFF, a format chunk of 24 and the 8-byte head of the data chunk,
    // whose name therefore starts at byte 36.
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(0, std::memcmp(bytes.data() + 44, mono.samples.data(), 2 * mono.samples.size()));
    for (const std::vector<std::string> &format :
         {std::vector<std::string>{"-b", "24"}, {"-e", "floating-point", "-b", "32"}}) {
        std::vector<std::string> convert = {"sox", (dir() / "speech.wav").string()};
        // sox applies format options to the file name that follows them, so they go between the
        // input and the output.
        convert.insert(convert.end(), format.begin(), format.end());
        convert.push_back((dir() / "other.wav").string());
        ASSERT_EQ(run_program(convert, {}), 0) << format[1];
        PcmAudio read;
        std::string error;
        ASSERT_TRUE(wav_read(dir() / "other.wav", read, error)) << error;
        EXPECT_EQ(read.rate, 37800u);
        EXPECT_EQ(read.channels, 2);
        ASSERT_EQ(read.samples.size(), stereo.samples.size());
        for (size_t i = 0; i < read.samples.size(); ++i)
            ASSERT_NEAR(read.samples[i], stereo.samples[i], 1) << format[1] << " sample " << i;
    }
}

TEST(MkDiscArgs, ValuesAreNeverOptions) {
    using enum ToolCliOutcome;
    // An option that needs a value does not take the next option for it: "--name --split" is an
    // error about --name, not a disc called "--split". An interleave of 0 or 33 is refused. The
    // text is searched for inside the message, so an empty one matches whatever the parser says.
    struct Case {
        std::vector<std::string> args;
        ToolCliOutcome outcome;
        const char *text;  // part of the usage error or the help
    } cases[] = {
        {{"--out", "d", "--name", "game", "--split"}, Run, ""},
        {{"--out", "--bogus"}, UsageError, "--out"},
        {{"--out", "d", "--name", "--split"}, UsageError, "--name"},
        {{"--out", "d", "--files"}, UsageError, "--files"},
        {{"--out", ""}, UsageError, "--out: the value is empty"},
        {{"--out", "d", "--name", "x/../../victim"},
         UsageError,
         "bad --name 'x/../../victim': it must be one file name, without folders"},
        {{"--out", "d", "--xa", "X.XA"}, UsageError, "bad --xa value 'X.XA'"},
        {{"--out", "d", "--xa", "X.XA=v.wav,1,0,0"}, UsageError, "bad --xa value 'X.XA=v.wav,1,0,0'"},
        {{"--out", "d", "--xa", "X.XA=v.wav,1,0,33"}, UsageError, "bad --xa value 'X.XA=v.wav,1,0,33'"},
        {{"--name", "game"}, UsageError, "--out is required"},
        {{"--out", "d", "--bogus"}, UsageError, "--bogus"},
        {{"--help"}, Help, "--xa ISO_PATH=WAV[,FILE[,CHANNEL[,INTERLEAVE]]]"},
    };
    for (const Case &c : cases) {
        // A fresh spec for each case, so no value is carried over from the one before.
        DiscSpec spec;
        const ToolCliParse parsed = parse_mkdisc_args(c.args, spec);
        EXPECT_EQ(parsed.outcome, c.outcome) << c.args[0] << " " << parsed.text;
        EXPECT_NE(parsed.text.find(c.text), std::string::npos) << parsed.text;
        if (c.outcome == UsageError) {
            // A usage error starts with the program's name and stays on one line.
            EXPECT_EQ(parsed.text.rfind("psx_mkdisc: ", 0), 0u) << parsed.text;
            EXPECT_EQ(parsed.text.find('\n'), std::string::npos) << "one line: " << parsed.text;
        }
    }
    DiscSpec spec;
    // The numbers behind the WAV are file, channel and interleave, in that order; three different
    // values show a mix-up.
    ASSERT_EQ(parse_mkdisc_args({"--out", "d", "--name", "game", "--split", "--xa", "A.XA=v.wav,2,3,8"}, spec).outcome,
              Run);
    EXPECT_EQ(spec.out_dir, "d");
    EXPECT_EQ(spec.name, "game");
    EXPECT_TRUE(spec.split);
    ASSERT_EQ(spec.xa_files.size(), 1u);
    EXPECT_EQ(spec.xa_files[0].file_number, 2);
    EXPECT_EQ(spec.xa_files[0].channel, 3);
    EXPECT_EQ(spec.xa_files[0].interleave, 8);
}
