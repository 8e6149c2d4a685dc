// The drive's snapshot: its fixed length, a round trip mid-sector, the lid,
// a held data-ready interrupt, the pending Setloc, an emptied slot's old
// sector kept out, the sector ring and the drive's own settings after a
// restore, and refused lengths.
#include "disc/cdrom/cdrom_internal.h"
#include "frontend/frame/frame_count.h"
#include "tests/disc/cdrom_test_support.h"

namespace cdrom_test {
namespace {

class CdromSnapshot : public CdromTest {
protected:
    std::vector<uint8_t> save() {
        std::vector<uint8_t> s((size_t)cdrom_snapshot_bytes());
        cdrom_snapshot_write(s.data());
        return s;
    }
    void read_from(int lba, uint8_t mode) {
        set_mode(mode);
        setloc(lba);
        command(0x06);
        response();
        ack();
    }
};

TEST_F(CdromSnapshot, RecordIs4939BytesWithThePendingSetlocLast) {
    EXPECT_EQ(cdrom_snapshot_bytes(), 4939u);
    insert_disc(50);
    setloc(20);
    std::vector<uint8_t> s = save();
    EXPECT_EQ(s[4935], 1) << "pending Setloc";
    EXPECT_EQ(s[4795], 20) << "Setloc LBA";
}

TEST_F(CdromSnapshot, RoundTripMidSectorGivesTheSameNextDmaWord) {
    insert_disc(50);
    read_from(12, 0x20);
    next_irq();
    reg_write(3, 0, 0x80);
    for (int i = 0; i < 292; i++) cdrom_dma_read();  // halfway through 2340 bytes
    std::vector<uint8_t> s = save();
    uint32_t expect = cdrom_dma_read();
    advance(3 * 451584);  // the drive moves on
    psx_cycle_count += 12345;
    ASSERT_EQ(cdrom_snapshot_read(s.data(), (int)s.size()), 1);
    EXPECT_EQ(save(), s) << "saving again right away gives the same bytes";
    EXPECT_EQ(cdrom_dma_read(), expect);
}

TEST_F(CdromSnapshot, ReadingResumesWithTheSameCadenceAfterRestore) {
    insert_disc(50);
    read_from(12, 0x00);
    Irq a = next_irq();
    advance(100000);
    std::vector<uint8_t> s = save();
    psx_cycle_count += 777777;
    uint64_t restored = now();
    ASSERT_EQ(cdrom_snapshot_read(s.data(), (int)s.size()), 1);
    Irq b = next_irq();
    EXPECT_EQ(b.number, 1);
    EXPECT_EQ(b.raised - restored, a.raised + 451584 - (a.raised + 100000)) << "read_delay kept";
}

TEST_F(CdromSnapshot, LidOpenSnapshotRestoresTheLidAndClosesItLater) {
    insert_disc(50);
    debug_force_cd_reinsert();
    ack();
    std::vector<uint8_t> s = save();
    SetUp();
    insert_disc(50);
    uint64_t restored = now();
    ASSERT_EQ(cdrom_snapshot_read(s.data(), (int)s.size()), 1);
    EXPECT_FALSE(cdrom_has_disc());
    advance_to(restored + 67737600 - 1);
    EXPECT_FALSE(cdrom_has_disc());
    advance(1);
    EXPECT_TRUE(cdrom_has_disc());
}

TEST_F(CdromSnapshot, HeldDataReadyFollowsTheNextAcknowledge) {
    insert_disc(50);
    read_from(5, 0x00);
    advance(903168 + 451584);  // INT1 unacknowledged, the second sector held
    ASSERT_EQ(irq(), 1);
    std::vector<uint8_t> s = save();
    EXPECT_EQ(s[4933], 1);
    ASSERT_EQ(cdrom_snapshot_read(s.data(), (int)s.size()), 1);
    advance(100000);
    EXPECT_EQ(irq(), 1);
    uint64_t acked = now();
    ack();
    Irq r = next_irq(10000);
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(r.raised, acked + 500 + 5000);
}

TEST_F(CdromSnapshot, HostFrameCountDoesNotEnterTheSnapshot) {
    insert_disc(50);
    s_frame_count = 10;
    read_from(5, 0x00);
    next_irq();
    std::vector<uint8_t> a = save();
    ASSERT_EQ(cdrom_snapshot_read(a.data(), (int)a.size()), 1);
    s_frame_count = 999;
    EXPECT_EQ(save(), a);
    s_frame_count = 0;
}

TEST_F(CdromSnapshot, PendingSetlocSurvivesTheRestore) {
    insert_disc(80);
    read_from(10, 0x00);
    next_irq();
    setloc(60);  // pending: the next ReadN must start a new stream there
    std::vector<uint8_t> s = save();
    ASSERT_EQ(cdrom_snapshot_read(s.data(), (int)s.size()), 1);
    uint64_t issued = now();
    command(0x06);
    response();
    ack();
    Irq r = next_irq();
    EXPECT_EQ(r.raised, issued + 903168 + 5000);
    EXPECT_EQ(cdrom_get_delivered_lba(), 60);
}

// A slot the drive emptied (a new stream) still holds the sector it had;
// nothing can read it, so it stays out of the snapshot (two machines in the
// same state filled their slots at different times), and an older state
// that kept it loads without it.
TEST_F(CdromSnapshot, AnEmptiedSlotsOldSectorStaysOutOfTheSnapshot) {
    constexpr size_t kSlotAt = 65, kSlotBytes = 2340;  // the current slot's bytes in the record
    insert_disc(50);
    read_from(5, 0x00);
    for (int i = 0; i < 9; i++) {  // the ring wraps: slot 0 has held a sector
        next_irq();
        ack();
    }
    read_from(20, 0x00);  // every slot emptied, slot 0 current
    const std::vector<uint8_t> s = save();
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + kSlotAt, s.begin() + kSlotAt + kSlotBytes),
              std::vector<uint8_t>(kSlotBytes, 0));
    std::vector<uint8_t> old = s;
    std::fill(old.begin() + kSlotAt, old.begin() + kSlotAt + kSlotBytes, 0xAA);
    ASSERT_EQ(cdrom_snapshot_read(old.data(), (int)old.size()), 1);
    EXPECT_EQ(save(), s);
}

// A restore empties the ring but for the record's sector, which becomes slot
// 0, and leaves what the record does not hold (the volumes) as the drive has it.
TEST_F(CdromSnapshot, ARestoreKeepsOnlyTheRecordsSectorAndTheDrivesOwnSettings) {
    insert_disc(50);
    read_from(12, 0x20);
    next_irq();
    reg_write(3, 0, 0x80);
    for (int i = 0; i < 100; i++) cdrom_dma_read();
    const std::vector<uint8_t> s = save();
    const CdromRingSlot current = cd_current_slot();
    ASSERT_GT(current.size, 0);
    advance(3 * 451584);  // more sectors come into the ring
    int filled = 0;
    for (const CdromRingSlot &slot : g_cd.ring) filled += slot.size > 0;
    ASSERT_GT(filled, 1);
    const uint8_t volumes[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(g_cd.decode_vol, volumes, 4);
    ASSERT_EQ(cdrom_snapshot_read(s.data(), (int)s.size()), 1);
    EXPECT_EQ(std::memcmp(g_cd.decode_vol, volumes, 4), 0) << "not in the record: the drive keeps its own";
    EXPECT_EQ(g_cd.ring_read, 0);
    EXPECT_EQ(g_cd.ring_write, 0);
    EXPECT_EQ(g_cd.ring[0].size, current.size);
    EXPECT_EQ(g_cd.ring[0].read_pos, current.read_pos);
    EXPECT_EQ(std::memcmp(g_cd.ring[0].data, current.data, (size_t)current.size), 0);
    const CdromRingSlot empty{};
    for (int k = 1; k < 8; k++) EXPECT_EQ(std::memcmp(&g_cd.ring[k], &empty, sizeof empty), 0) << "slot " << k;
    EXPECT_EQ(save(), s);
}

TEST_F(CdromSnapshot, WrongLengthOrNullIsRefusedWithoutChange) {
    insert_disc(50);
    setloc(30);
    std::vector<uint8_t> before = save();
    std::vector<uint8_t> other(4940, 0xFF);
    EXPECT_EQ(cdrom_snapshot_read(other.data(), 4938), 0);
    EXPECT_EQ(cdrom_snapshot_read(other.data(), 4940), 0);
    EXPECT_EQ(cdrom_snapshot_read(nullptr, 4939), 0);
    EXPECT_EQ(cdrom_snapshot_read(other.data(), 0), 0);
    EXPECT_EQ(save(), before);
}

}  // namespace
}  // namespace cdrom_test
