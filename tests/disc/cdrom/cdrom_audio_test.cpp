// XA-ADPCM and CD audio into the sound processor's CD input: decoding,
// resampling, stream continuity, filtering, the volume matrix, Mute, and CD
// audio playback with position reports and the end-of-track interrupt.
#include "tests/disc/cdrom_test_support.h"

namespace cdrom_test {
namespace {

class CdromAudio : public CdromTest {
protected:
    // The drive's linear interpolation to 44,100 Hz, for expected values.
    static std::vector<int16_t> resample(const std::vector<int16_t> &in, int rate) {
        // Samples are interleaved left and right, so n counts stereo frames. j is the input frame
        // and phase the position between j and j + 1 in units of 1/44100.
        std::vector<int16_t> out;
        size_t n = in.size() / 2, j = 0;
        int phase = 0;
        // 9,408 frames is the longest result a sector can give: 4,032 mono frames at 18,900 Hz
        // times 44,100 / 18,900.
        while (out.size() / 2 < 9408 && j < n) {
            // The last input frame has no successor, so it is interpolated with itself and simply
            // held.
            size_t k = j + 1 < n ? j + 1 : j;
            for (int c = 0; c < 2; c++) {
                int a = in[2 * j + c], b = in[2 * k + c];
                out.push_back((int16_t)(a + (b - a) * phase / 44100));
            }
            phase += rate;
            // One subtraction is enough because both rates are below 44,100. At 37,800 the phases
            // run 0, 37800, then 75600 - 44100 = 31500 with j moved to 1.
            if (phase >= 44100) {
                phase -= 44100;
                j++;
            }
        }
        return out;
    }
    // Decodes sector `lba` of the disc file with the test-disc tool's decoder.
    std::vector<int16_t> decode(int lba, bool stereo, XaHistory &l, XaHistory &r) {
        std::vector<uint8_t> bin = psx_test::read_file(dir() / "disc.bin");
        // Room for 4,032 stereo frames, the mono maximum; a stereo sector yields 2,016. The buffer
        // is cut to the decoded count below.
        std::vector<int16_t> frames(2 * 4032);
        // The 24 skipped bytes are sync, header and subheader. The histories are updated in place,
        // so sectors of one stream must be decoded in disc order.
        size_t n = xa_decode_sector(&bin[(size_t)lba * 2352 + 24], stereo, l, r, frames.data());
        frames.resize(2 * n);
        return frames;
    }
    // Takes the ReadN command's own INT3, so the caller's next next_irq() returns the first
    // interrupt raised by a sector.
    void read_from(int lba) {
        setloc(lba);
        command(0x06);
        next_irq();
    }
};

TEST_F(CdromAudio, XaSectorsDecodeAndResampleIntoTheCdRing) {
    // The last column is the decoded frame count scaled to 44,100 Hz: stereo at 37,800 gives 2,016
    // * 7 / 6 = 2,352, mono at 18,900 gives 4,032 * 7 / 3 = 9,408.
    struct Case {
        bool stereo;
        uint32_t rate;
        size_t frames;
    } cases[] = {{true, 37800, 2352}, {false, 18900, 9408}, {true, 18900, 4704}, {false, 37800, 4704}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.stereo ? "stereo " : "mono ") << c.rate);
        SetUp();
        RawDisc d;
        // Four data sectors take LBA 0 to 3, so the XA sectors sit at 4 and 5 and the next data
        // sector at 6.
        d.add_data(4);
        d.add_xa(1, 0, c.stereo, c.rate, 3000);
        d.add_xa(1, 0, c.stereo, c.rate, -2000);
        d.add_data(4);
        insert(d);
        // Mode bit 0x40 sends XA sectors to the sound side instead of the data FIFO.
        set_mode(0x40);
        read_from(4);
        Irq r = next_irq();
        EXPECT_EQ(r.number, 1) << "the data sector after the XA sectors";
        EXPECT_EQ(cdrom_get_delivered_lba(), 6);
        std::vector<int16_t> got = take_cd_frames();
        ASSERT_EQ(got.size(), 2 * 2 * c.frames) << "two sectors pushed, nothing delivered as data";
        XaHistory hl, hr;
        std::vector<int16_t> first = resample(decode(4, c.stereo, hl, hr), (int)c.rate);
        std::vector<int16_t> second = resample(decode(5, c.stereo, hl, hr), (int)c.rate);  // histories carry on
        EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + (long)first.size()), first);
        EXPECT_EQ(std::vector<int16_t>(got.begin() + (long)first.size(), got.end()), second);
        EXPECT_EQ(cdrom_xa_stream_active(), 1);
        EXPECT_EQ(cdrom_fmv_stream_pending(), 1);
        EXPECT_EQ(cdrom_load_in_progress(), 0) << "streaming is not loading";
    }
}

TEST_F(CdromAudio, AnotherChannelRestartsTheHistories) {
    RawDisc d;
    d.add_data(4);
    d.add_xa(1, 0, true, 37800, 3000);
    d.add_xa(1, 1, true, 37800, 3000);
    d.add_data(4);
    insert(d);
    set_mode(0x40);
    read_from(4);
    next_irq();
    std::vector<int16_t> got = take_cd_frames();
    ASSERT_EQ(got.size(), 2u * 2 * 2352);
    XaHistory hl, hr, fl, fr;
    decode(4, true, hl, hr);
    // Decoded with a history pair that sector 4 never touched, which is what the drive must do
    // when the channel number changes.
    std::vector<int16_t> fresh = resample(decode(5, true, fl, fr), 37800);
    EXPECT_EQ(std::vector<int16_t>(got.begin() + 2 * 2352, got.end()), fresh);
}

TEST_F(CdromAudio, FilterPlaysOnlyItsFileAndChannel) {
    RawDisc d;
    d.add_data(4);
    d.add_xa(1, 0, true, 37800, 3000);
    d.add_xa(1, 1, true, 37800, 3000);
    d.add_xa(2, 1, true, 37800, 3000);
    d.add_data(4);
    insert(d);
    command(0x0D, {1, 1});
    next_irq();
    // 0x48 is XA playback (0x40) plus the filter (0x08). Of the sectors (1,0), (1,1) and (2,1)
    // only the middle one matches file 1, channel 1.
    set_mode(0x48);
    read_from(4);
    Irq r = next_irq();
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(cdrom_get_delivered_lba(), 7) << "no XA sector reached the data FIFO";
    EXPECT_EQ(take_cd_frames().size(), 2u * 2352) << "one sector played";
}

TEST_F(CdromAudio, VolumeMatrixAppliesOnlyAfterTheLatch) {
    RawDisc d;
    d.add_data(4);
    d.add_xa(1, 0, true, 37800, 3000);
    d.add_xa(1, 0, true, 37800, 3000);
    d.add_data(4);
    insert(d);
    // The second argument is the register index. In this matrix 0x80 is unity, so 0x40 in all four
    // places gives each output half of left plus half of right.
    reg_write(2, 2, 0x40);  // left to left
    reg_write(3, 2, 0x40);  // left to right
    reg_write(2, 3, 0x40);  // right to left
    reg_write(1, 3, 0x40);  // right to right
    // Puts the index back to 0. With index 3 still selected, the next command byte would go to a
    // volume register instead.
    cdrom_write(0x1F801800, 0);
    set_mode(0x40);
    read_from(4);
    // The first sector comes 903,168 cycles after the command, of which read_from has already used
    // 5,000 waiting for INT3. The extra 1,000 lands just past sector 4, long before sector 5 is
    // due 451,584 cycles later.
    advance(903168 - 5000 + 1000);  // sector 4 played at unity, sector 5 not yet
    reg_write(3, 3, 0x20);          // apply the pending matrix
    cdrom_write(0x1F801800, 0);
    next_irq();
    std::vector<int16_t> got = take_cd_frames();
    ASSERT_EQ(got.size(), 2u * 2 * 2352);
    XaHistory hl, hr;
    std::vector<int16_t> a = resample(decode(4, true, hl, hr), 37800);
    std::vector<int16_t> b = resample(decode(5, true, hl, hr), 37800);
    EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + (long)a.size()), a) << "unity until the latch";
    for (size_t i = 0; i < b.size(); i += 2) {
        // Each product is shifted before the sum, so the halves round separately: 301 and 301 give
        // 150 + 150 = 300, not 301.
        int16_t mixed = (int16_t)((b[i] * 0x40 >> 7) + (b[i + 1] * 0x40 >> 7));
        ASSERT_EQ(got[a.size() + i], mixed) << "frame " << i / 2;
        ASSERT_EQ(got[a.size() + i + 1], mixed) << "frame " << i / 2;
    }
}

TEST_F(CdromAudio, MutedXaSectorsArriveAsData) {
    RawDisc d;
    d.add_data(4);
    d.add_xa(1, 0, true, 37800, 3000);
    d.add_data(4);
    insert(d);
    command(0x0B);
    next_irq();
    set_mode(0x40);
    read_from(4);
    Irq r = next_irq();
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(cdrom_get_delivered_lba(), 4) << "the refused XA sector went to the data FIFO";
    EXPECT_TRUE(take_cd_frames().empty());
    EXPECT_EQ(cdrom_xa_stream_active(), 0);
}

TEST_F(CdromAudio, CdAudioPlaysWithReportsAndEndsWithInt4) {
    insert_disc(300, 40);  // audio track 2 at LBA 300..339
    set_mode(0x04);        // position reports
    command(0x03, {0x02});
    Irq play = next_irq();
    EXPECT_EQ(play.number, 3);
    // 0x82 is the motor bit 0x02 plus the playing bit 0x80.
    EXPECT_EQ(play.bytes, std::vector<uint8_t>{0x82});
    std::vector<Irq> reports;
    Irq r{};
    // Collects INT1 reports until another interrupt number arrives, which is the end of the track.
    for (;;) {
        r = next_irq(60000000);
        if (r.number != 1) break;
        reports.push_back(r);
        // Done once, between two reports, to show that a command is answered without stopping
        // playback. Its interrupt is acknowledged here so that it cannot hold back the next
        // report.
        if (reports.size() == 1) {
            command(0x11);  // GetlocP while playing
            std::vector<uint8_t> p = response();
            ack();
            ASSERT_EQ(p.size(), 8u);
            EXPECT_EQ(p[0], 0x02) << "track 2";
        }
    }
    EXPECT_EQ(r.number, 4);
    EXPECT_EQ(r.bytes, std::vector<uint8_t>{0x02}) << "playing bit cleared";
    // Sectors at absolute positions 450..489: reports at sector-in-second 0, 10, 20, 30.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].bytes[0], 0x82);
    EXPECT_EQ(reports[0].bytes[1], 0x02);
    EXPECT_EQ((std::vector<uint8_t>(reports[0].bytes.begin() + 3, reports[0].bytes.begin() + 6)),
              (std::vector<uint8_t>{0x00, 0x06, 0x00}))
        << "absolute 00:06:00";
    EXPECT_EQ((std::vector<uint8_t>(reports[1].bytes.begin() + 3, reports[1].bytes.begin() + 6)),
              (std::vector<uint8_t>{0x00, 0x80, 0x10}))
        << "relative 00:00:10, second byte + 0x80";
    // The peak is little-endian. The disc's audio samples carry their sector's LBA, positive on
    // the left and negative on the right, so the first sector peaks at 300.
    int peak = reports[0].bytes[6] | reports[0].bytes[7] << 8;
    EXPECT_EQ(peak, 300);
    std::vector<int16_t> frames = take_cd_frames();
    // 588 stereo frames per sector, 40 sectors.
    ASSERT_EQ(frames.size(), 2u * 588 * 40);
    EXPECT_EQ(frames[0], 300);
    EXPECT_EQ(frames[1], -300);
    EXPECT_EQ(frames.back(), -339);
}

TEST_F(CdromAudio, PlayWithoutATrackStartsAtTheSetlocTarget) {
    insert_disc(300, 40);
    setloc(320);
    command(0x03);
    EXPECT_EQ(next_irq().bytes, std::vector<uint8_t>{0x82});
    // 451,584 cycles is one sector at single speed, 33,868,800 / 75.
    advance(451584);
    std::vector<int16_t> frames = take_cd_frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], 320);
}

}  // namespace
}  // namespace cdrom_test
