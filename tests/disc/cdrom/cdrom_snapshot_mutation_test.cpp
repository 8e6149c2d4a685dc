// Spoiled drive records of the right length, taken while reading: each is
// refused with the drive (and its speed settings) unchanged, or accepted and
// then used for a frame (registers, responses, data words) without harm.
#include "tests/disc/cdrom_test_support.h"
#include "tests/support/snapshot_mutation.h"

namespace cdrom_test {
namespace {

constexpr uint64_t kFrameCycles = 564480;
// The two 2,340-byte sector buffers hold opaque data: sampled, not visited byte by byte.
constexpr size_t kSlotData = 65, kLastSector = 2417, kSectorBytes = 2340;

class CdromSnapshotMutation : public CdromTest {
protected:
    static std::vector<uint8_t> save() {
        std::vector<uint8_t> s((size_t)cdrom_snapshot_bytes());
        cdrom_snapshot_write(s.data());
        return s;
    }
    static int load(const std::vector<uint8_t> &r) { return cdrom_snapshot_read(r.data(), (int)r.size()); }

    void use() {
        advance(kFrameCycles / 2);
        for (int i = 0; i < 4; i++) reg_read(3, 1);
        response();
        ack();
        reg_write(3, 0, 0x80);  // data request
        for (int i = 0; i < 600; i++) cdrom_dma_read();
        command(0x11);  // GetlocP: the read position
        advance(kFrameCycles / 2);
        response();
        ack();
    }
    // The speed settings travel in the record: they are part of what must stay unchanged.
    static std::vector<uint8_t> save_with_speed() {
        std::vector<uint8_t> s = save();
        const int rate = cdrom_get_instant_rate();
        for (int i = 0; i < 4; i++) s.push_back((uint8_t)(rate >> (8 * i)));
        return s;
    }
};

TEST_F(CdromSnapshotMutation, SpoiledRecordsAreRefusedOrHarmless) {
    insert_disc(50, 20);
    set_mode(0x80);
    setloc(12);
    command(0x06);
    response();
    ack();
    next_irq();
    reg_write(3, 0, 0x80);
    for (int i = 0; i < 100; i++) cdrom_dma_read();
    const std::vector<uint8_t> good = save();

    SnapshotUnderTest d;
    d.prepare = [&good] { ASSERT_EQ(load(good), 1); };
    d.save = save;
    d.observe = save_with_speed;
    d.load = load;
    d.use = [this] { use(); };
    d.sparse_ranges = {{kSlotData, kSlotData + kSectorBytes}, {kLastSector, kLastSector + kSectorBytes}};
    SnapshotMutationTally t = run_snapshot_mutations(d, "cdrom");
    EXPECT_GT(t.refused, 0);
    EXPECT_GT(t.accepted, 0);
}

TEST_F(CdromSnapshotMutation, SpeedPositionsAndDelaysOutOfRangeAreRefusedBeforeAnythingChanges) {
    insert_disc(50, 20);
    cdrom_set_instant_rate(32);
    const std::vector<uint8_t> good = save();
    char text[16384];
    ASSERT_GT(cdrom_snapshot_dump(text, sizeof text), 0);
    const std::string dump(text);
    EXPECT_NE(dump.find(" instant_rate 20"), std::string::npos) << "32 sectors per frame, in hex";
    EXPECT_NE(dump.find(" setloc_pending "), std::string::npos);

    // Field offsets in the 4,939-byte record.
    constexpr size_t kReadMin = 4807, kReadSec = 4811, kReadSect = 4815, kReadDelay = 4821, kCddaDelay = 4840;
    constexpr size_t kSpeedDivisor = 4883, kGameDivisor = 4887, kInstantRate = 4891;
    struct Case {
        const char *why;
        size_t at;
        uint32_t value;
    };
    const Case cases[] = {
        {"instant rate 0 (it divides a frame)", kInstantRate, 0},
        {"instant rate beyond the limit", kInstantRate, 4097},
        {"speed divisor far out", kSpeedDivisor, 0x80000000u},
        {"game divisor far out", kGameDivisor, 0x7FFFFFFFu},
        {"read minute that overflows a position", kReadMin, 0x7FFFFFFFu},
        {"read second 60", kReadSec, 60},
        {"read sector -1", kReadSect, 0xFFFFFFFFu},
        {"negative read delay", kReadDelay, 0x80000000u},
        {"CD audio delay that overflows", kCddaDelay, 0x7FFFFFFFu},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> rec = good;
        snapshot_put32(rec, c.at, c.value);
        EXPECT_EQ(load(rec), 0) << c.why;
        EXPECT_EQ(cdrom_get_instant_rate(), 32) << c.why;
        EXPECT_EQ(save(), good) << c.why;
    }
    std::vector<uint8_t> rec = good;
    snapshot_put32(rec, kInstantRate, 100);
    ASSERT_EQ(load(rec), 1);
    EXPECT_EQ(cdrom_get_instant_rate(), 100) << "applied with the rest of an accepted record";
}

}  // namespace
}  // namespace cdrom_test
