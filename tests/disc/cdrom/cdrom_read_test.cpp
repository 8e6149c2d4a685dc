// Read streams: sector cadence in guest cycles, the data FIFO through register 2
// and the DMA side, held data-ready interrupts, slot formats and filtering.
#include "disc/cdrom/cdrom_trace.h"
#include "disc/identity/disc_identity.h"
#include "disc/image/iso_reader.h"
#include "disc/image/iso_reader_c.h"
#include "frontend/frame/frame_count.h"
#include "tests/disc/cdrom_test_support.h"

namespace cdrom_test {
namespace {

// Checks what a guest program sees of a sector read: when INT1 is raised, which bytes come out
// through register 2 or DMA, and which sectors pass without an interrupt. A typical test inserts a
// disc, issues ReadN through start_read, waits in next_irq and compares the slot with data_byte, a
// pattern that depends on block and offset. Expected raise times count from the cycle at which the
// command is written. start_read acknowledges INT3 itself, because a pending response would hold
// back the sector interrupts that follow.
class CdromRead : public CdromTest {
protected:
    // Takes the current sector as the DMA controller does.
    std::vector<uint8_t> dma_sector() {
        reg_write(3, 0, 0x80);
        std::vector<uint8_t> out;
        int words = cdrom_dma_sector_word_count();
        // The word count is fixed before the loop, and the ready check ends it early when the slot
        // runs out or is empty. A short result then fails the size check in is_data_sector instead
        // of being padded with zeros.
        for (int i = 0; i < words && cdrom_dma_ready(); i++) {
            uint32_t w = cdrom_dma_read();
            // The low byte comes first: the word 0x04030201 is stored as 01 02 03 04.
            for (int b = 0; b < 4; b++) out.push_back((uint8_t)(w >> (8 * b)));
        }
        return out;
    }
    static bool is_data_sector(const std::vector<uint8_t> &s, int lba) {
        if (s.size() != 2048) return false;
        for (int i = 0; i < 2048; i++)
            if (s[i] != data_byte(lba, i)) return false;
        return true;
    }
    // ReadN from `lba`; returns the cycle the command was written.
    uint64_t start_read(int lba, uint8_t cmd = 0x06) {
        setloc(lba);
        // Taken after Setloc, so that the start delay is measured from the read command alone.
        uint64_t issued = now();
        command(cmd);
        EXPECT_EQ(irq(), 3);
        // 0x22 is motor on (0x02) plus reading (0x20), so the reading bit is already set in the
        // first response.
        EXPECT_EQ(response(), std::vector<uint8_t>{0x22});
        ack();
        return issued;
    }
};

TEST_F(CdromRead, SectorsArriveWithTheExactInt1Cadence) {
    // One period is 33868800 / 75 = 451584 cycles at single speed and half of that at double
    // speed. The first sector takes two periods.
    struct Case {
        uint8_t mode;
        uint64_t first, period;
    } cases[] = {{0x00, 903168, 451584}, {0x80, 451584, 225792}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode ? "double speed" : "single speed");
        SetUp();
        insert_disc(100);
        set_mode(c.mode);
        uint64_t issued = start_read(20);
        for (int k = 0; k < 4; k++) {
            Irq r = next_irq();
            EXPECT_EQ(r.number, 1);
            EXPECT_EQ(r.bytes, std::vector<uint8_t>{0x22});
            // The last 5000 cycles lie between the flag being set and the line rising. At single
            // speed sector k = 2 is raised at issued + 903168 + 903168 + 5000.
            EXPECT_EQ(r.raised, issued + c.first + k * c.period + 5000) << "sector " << k;
            EXPECT_TRUE(is_data_sector(dma_sector(), 20 + k)) << "sector " << k;
        }
        EXPECT_EQ(cdrom_get_delivered_lba(), 23);
    }
}

TEST_F(CdromRead, RegisterTwoAndDmaShareTheReadPosition) {
    insert_disc(100);
    start_read(5);
    next_irq();
    reg_write(3, 0, 0x80);
    EXPECT_TRUE(status() & 0x40) << "data available";
    EXPECT_EQ(reg_read(2, 0), data_byte(5, 0));
    EXPECT_EQ(reg_read(2, 0), data_byte(5, 1));
    reg_write(3, 0, 0x00);  // rewinds the sector
    reg_write(3, 0, 0x80);
    EXPECT_EQ(reg_read(2, 0), data_byte(5, 0));
    // The DMA word starts at the shared byte position and need not be aligned to four: after one
    // byte from register 2 it moves the position from 1 to 5.
    cdrom_dma_read();  // bytes 1..4
    EXPECT_EQ(reg_read(2, 0), data_byte(5, 5));
    // The count describes the whole sector, 2048 / 4, and does not shrink with the five bytes
    // already taken.
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512);
}

TEST_F(CdromRead, UnacknowledgedSectorsAreHeldAndTheNewestFollowsTheAcknowledge) {
    insert_disc(100);
    uint64_t issued = start_read(10);
    uint64_t first = issued + 903168;
    advance_to(first + 5000);
    EXPECT_EQ(irq(), 1);
    EXPECT_EQ(raises(), 2u) << "INT3 was acknowledged before its raise; INT1 raised";
    // Sector 10 arrived at first, 11 one period later and 12 now. The flag stays at 1 and the line
    // does not rise again.
    advance_to(first + 2 * 451584);  // two more sectors: one held, then replaced
    EXPECT_EQ(irq(), 1);
    EXPECT_EQ(raises(), 2u);
    EXPECT_TRUE(is_data_sector(dma_sector(), 12)) << "the current slot moved to the newest sector";
    // Rewinds the slot, so that the same sector 12 can be taken once more after the held
    // interrupt. That interrupt comes 5500 cycles after the acknowledge, long before sector 13 is
    // due.
    reg_write(3, 0, 0x00);
    uint64_t acked = now();
    ack();
    EXPECT_EQ(irq(), 0);
    Irq held = next_irq(1000000);
    EXPECT_EQ(held.number, 1);
    EXPECT_EQ(held.raised, acked + 500 + 5000) << "held INT1 500 cycles after the acknowledge";
    EXPECT_TRUE(is_data_sector(dma_sector(), 12));
}

TEST_F(CdromRead, WholeSectorModeFormats) {
    // Raw image: header, subheader, user data and error correction (2340 bytes).
    insert_disc(50);
    set_mode(0x20);
    start_read(7);
    next_irq();
    std::vector<uint8_t> s = dma_sector();
    // Must stop the test on a wrong size, since the iterators below would run past the end of a
    // short vector.
    ASSERT_EQ(s.size(), 2340u);
    // The header is minute, second and frame in BCD, then the mode. Block 7 plus the 150-frame
    // lead is 157 frames, or 00:02:07.
    EXPECT_EQ((std::vector<uint8_t>(s.begin(), s.begin() + 4)), (std::vector<uint8_t>{0x00, 0x02, 0x07, 0x02}));
    EXPECT_EQ(s[12], data_byte(7, 0));

    // 2048-byte image: the header is synthesised and the slot holds 2060 bytes.
    SetUp();
    std::vector<uint8_t> iso(2048 * 40);
    for (int lba = 0; lba < 40; lba++)
        for (int i = 0; i < 2048; i++) iso[(size_t)lba * 2048 + i] = data_byte(lba, i);
    psx_test::write_file(dir() / "plain.iso", iso);
    cdrom_init((dir() / "plain.iso").string().c_str());
    ASSERT_TRUE(cdrom_has_disc());
    set_mode(0x20);
    start_read(3);
    next_irq();
    // 12 header bytes plus 2048 data bytes make 2060, or 515 words.
    EXPECT_EQ(cdrom_dma_sector_word_count(), 515);
    s = dma_sector();
    ASSERT_EQ(s.size(), 2060u);
    EXPECT_EQ((std::vector<uint8_t>(s.begin(), s.begin() + 12)),
              (std::vector<uint8_t>{0x00, 0x02, 0x03, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s[12], data_byte(3, 0));
}

// A disc identified on the way to the drive goes in with the reader it was
// read with, which serves the drive's reads from where the identification
// left its file.
TEST_F(CdromRead, TheReaderOfTheIdentificationServesTheDrive) {
    RawDisc d;
    d.add_data(40);
    d.add_audio_track(10);
    PSXTovrelV4::MountedDisc disc = PSXTovrelV4::mount_disc(d.write(dir()), "", 0, false, true, nullptr);
    ASSERT_TRUE(disc.reader);
    ASSERT_TRUE(disc.identity.opened);
    EXPECT_EQ(disc.identity.track_count, 2);
    // release() hands the reader over to iso_adopt, so disc no longer owns it and will not delete
    // it.
    cdrom_init_image(iso_adopt(disc.reader.release()));
    ASSERT_TRUE(cdrom_has_disc());
    start_read(12);
    // The comma operator fixes the order: the sector interrupt is awaited first, then the slot is
    // read.
    EXPECT_TRUE(is_data_sector((next_irq(), dma_sector()), 12));
    EXPECT_TRUE(is_data_sector((next_irq(), dma_sector()), 13));
}

TEST_F(CdromRead, ReadsPastTheEndDeliverZeroSectors) {
    insert_disc(20);
    start_read(19);
    // A disc of 20 sectors ends at block 19, so the next three reads fall on 20 to 22. They still
    // raise INT1.
    EXPECT_TRUE(is_data_sector((next_irq(), dma_sector()), 19));
    for (int k = 0; k < 3; k++) {
        Irq r = next_irq();
        EXPECT_EQ(r.number, 1);
        std::vector<uint8_t> s = dma_sector();
        EXPECT_EQ(s, std::vector<uint8_t>(2048, 0)) << "sector " << 20 + k;
    }
}

TEST_F(CdromRead, ReadNAtTheCurrentPositionContinuesWithoutTheStartDelay) {
    insert_disc(100);
    start_read(30);
    next_irq();
    next_irq();  // sectors 30, 31; next is 32
    setloc(32);
    command(0x06);
    EXPECT_EQ(irq(), 3);
    ack();
    Irq r = next_irq(1000000);
    EXPECT_EQ(r.number, 1);
    EXPECT_TRUE(is_data_sector(dma_sector(), 32));

    setloc(60);  // elsewhere: a new stream with the two-period start delay
    uint64_t issued = now();
    command(0x06);
    ack();
    r = next_irq();
    EXPECT_EQ(r.raised, issued + 903168 + 5000);
    EXPECT_TRUE(is_data_sector(dma_sector(), 60));
}

TEST_F(CdromRead, PauseStopsTheStreamButLeavesTheLastSectorReadable) {
    insert_disc(100);
    start_read(40);
    next_irq();
    command(0x09);
    EXPECT_EQ(irq(), 3);
    EXPECT_EQ(response(), std::vector<uint8_t>{0x02}) << "reading bit cleared at once";
    ack();
    Irq done = next_irq();
    EXPECT_EQ(done.number, 2);
    EXPECT_EQ(done.bytes, std::vector<uint8_t>{0x02});
    // More than four single-speed periods, enough for several sectors to show up if the stream
    // were still running.
    advance(2000000);
    EXPECT_EQ(irq(), 0) << "no sectors after Pause";
    EXPECT_TRUE(is_data_sector(dma_sector(), 40));
}

TEST_F(CdromRead, GetlocLReportsTheLastSectorHeader) {
    RawDisc d;
    d.add_data(10);
    d.add_xa(1, 3, true, 37800, 1000);
    insert(d);
    set_mode(0x00);
    start_read(10);
    next_irq();  // XA sector delivered as data (XA mode off)
    command(0x10);
    // Four header bytes for block 10, then the subheader: file 1, channel 3, submode 0x64 (real
    // time, form 2, audio) and coding 0x01 (stereo, 37800 Hz).
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x00, 0x02, 0x10, 0x02, 0x01, 0x03, 0x64, 0x01}));
    ack();
}

TEST_F(CdromRead, FilteredAudioSectorsAreSkippedWithoutAnInterrupt) {
    RawDisc d;
    d.add_data(4);
    d.add_xa(1, 0, true, 37800, 500);
    d.add_xa(1, 0, true, 37800, 500);
    d.add_data(4);
    insert(d);
    // Setfilter selects file 1, channel 0, which is what both audio sectors carry.
    command(0x0D, {1, 0});
    next_irq();
    set_mode(0x08);  // filter on, XA-ADPCM off
    uint64_t issued = start_read(3);
    Irq a = next_irq();
    EXPECT_EQ(a.raised, issued + 903168 + 5000);
    dma_sector();
    Irq b = next_irq();
    // Skipped sectors still take their time on the disc: block 3 arrives at the start delay, 4 and
    // 5 use one period each, and 6 follows three periods after block 3.
    EXPECT_EQ(b.raised, issued + 903168 + 3 * 451584 + 5000) << "sectors 4 and 5 gave no INT1";
    EXPECT_TRUE(is_data_sector(dma_sector(), 6));
}

TEST_F(CdromRead, EndOfStreamAudioSectorAutoPausesWithInt4) {
    RawDisc d;
    d.add_data(4);
    d.add_xa(1, 0, false, 37800, 800);
    d.add_xa(1, 0, false, 37800, 800, true);
    d.add_data(4);
    insert(d);
    set_mode(0x42);  // XA-ADPCM and auto-pause
    start_read(4);
    // Block 4 is audio without the end flag and raises nothing, so the first interrupt seen
    // belongs to block 5.
    Irq r = next_irq();
    EXPECT_EQ(r.number, 4);
    EXPECT_EQ(r.bytes, std::vector<uint8_t>{0x22});
    EXPECT_EQ(cdrom_data_read_active(), 0);
    advance(2000000);
    EXPECT_EQ(irq(), 0) << "the read stopped";
}

TEST_F(CdromRead, BurstsJoinWithin30Frames) {
    insert_disc(100);
    s_frame_count = 1000;
    uint32_t before = cdrom_get_burst_total();
    start_read(10);
    next_irq();
    // 1030 - 1000 = 30 frames still joins the burst; 1061 - 1030 = 31 starts a new one.
    s_frame_count = 1030;
    next_irq();
    EXPECT_EQ(cdrom_get_burst_total(), before + 1);
    s_frame_count = 1061;
    next_irq();
    EXPECT_EQ(cdrom_get_burst_total(), before + 2);
    CdromReadBurst b[2];
    // The newest burst comes first, so b[1] is the joined pair of sectors.
    ASSERT_EQ(cdrom_get_bursts(b, 2), 2);
    EXPECT_EQ(b[0].first_frame, 1061u);
    EXPECT_EQ(b[1].sectors, 2u);
    EXPECT_EQ(b[1].last_frame, 1030u);
    EXPECT_EQ(b[1].divisor, 1u);
    command(0x09);
    ack();
    EXPECT_EQ(cdrom_load_in_progress(), 1) << "within 30 frames of the newest burst";
    // 1092 - 1061 = 31 frames, just past the limit.
    s_frame_count = 1092;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    // The counter is a global that outlives the test, so it is put back for the tests that follow.
    s_frame_count = 0;
}

}  // namespace
}  // namespace cdrom_test
