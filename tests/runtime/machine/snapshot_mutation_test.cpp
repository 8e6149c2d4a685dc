// Spoiled timer and DMA records of the right length: each is refused with the
// device unchanged, or accepted and then used for a frame without harm. Also
// pins both records' sizes and a golden byte dump of a known timer state.
#include <cstring>
#include <string>
#include <vector>

#include "runtime/dma/dma_internal.h"
#include "runtime/dma/dma_snapshot.h"
#include "tests/runtime/device_fixture.h"
#include "tests/support/snapshot_mutation.h"

namespace {

constexpr uint32_t kFrameCycles = 564480;  // one 60 Hz frame of guest cycles

uint32_t timer_reg(int counter, uint32_t offset) { return 0x1F801100u + 16u * (uint32_t)counter + offset; }

// Counter 0 on the dot clock with a near target, counter 1 on hblank toggling,
// counter 2 on the system clock / 8, each part-way into its count.
void timers_known_state() {
    timers_init();
    timers_write(timer_reg(0, 8), 3);
    timers_write(timer_reg(0, 4), 0x158);
    timers_write(timer_reg(1, 8), 2);
    timers_write(timer_reg(1, 4), 0x1D8);
    timers_write(timer_reg(2, 8), 500);
    timers_write(timer_reg(2, 4), 0x270);
    timers_advance(12347);
}

std::vector<uint8_t> timers_save() {
    std::vector<uint8_t> rec(timers_snapshot_bytes());
    timers_snapshot_write(rec.data());
    return rec;
}

void timers_use() {
    for (int i = 0; i < 4; i++) {
        timers_cycles_to_irq(0x70);
        timers_advance(kFrameCycles / 4);
        for (int c = 0; c < 3; c++) {
            timers_read(timer_reg(c, 0));
            timers_read(timer_reg(c, 4));
        }
    }
}

class SnapshotMutation : public DeviceTest {};

TEST_F(SnapshotMutation, TimerRecordIs48BytesWithAPinnedLayout) {
    timers_known_state();
    std::vector<uint8_t> rec = timers_save();
    ASSERT_EQ(rec.size(), 48u);
    char text[1024];
    ASSERT_GT(timers_snapshot_dump(text, sizeof text), 0);
    std::string dump(text);
    EXPECT_EQ(dump.rfind(" count0 ", 0), 0u) << dump;
    EXPECT_NE(dump.find(" remainder2 "), std::string::npos);
    // Counts, modes, targets, toggles and remainders, grouped by field:
    // 12,347 cycles give counter 0 2,469 dot ticks (remainder 2, reset at 3),
    // counter 1 five lines (remainder 1,617, reset at 2, toggled twice) and
    // counter 2 1,543 ticks (remainder 3); all three reached their targets.
    const uint8_t golden[48] = {
        0x00, 0x00, 0x01, 0x00, 0x07, 0x06,                                      // counts
        0x58, 0x0D, 0x00, 0x00, 0xD8, 0x0D, 0x00, 0x00, 0x70, 0x0E, 0x00, 0x00,  // modes
        0x03, 0x00, 0x02, 0x00, 0xF4, 0x01,                                      // targets
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // toggles
        0x02, 0x00, 0x00, 0x00, 0x51, 0x06, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // remainders
    };
    EXPECT_EQ(rec, std::vector<uint8_t>(golden, golden + 48));
    timers_init();
    ASSERT_EQ(timers_snapshot_read(rec.data(), 48), 1);
    EXPECT_EQ(timers_save(), rec);
}

TEST_F(SnapshotMutation, TimerRemainderNotBelowItsDividerIsRefused) {
    timers_known_state();
    std::vector<uint8_t> rec = timers_save();
    const std::vector<uint8_t> before = rec;
    rec[36] = 5;  // counter 0 divides the dot clock by 5: remainders are 0..4
    EXPECT_EQ(timers_snapshot_read(rec.data(), 48), 0);
    EXPECT_EQ(timers_save(), before);
    rec[36] = 4;
    EXPECT_EQ(timers_snapshot_read(rec.data(), 48), 1);
    const uint16_t counts[3] = {}, targets[3] = {};
    const uint32_t modes[3] = {}, toggles[3] = {}, rems[3] = {1, 0, 0};  // system clock: no remainder
    EXPECT_EQ(timers_set_snapshot(counts, modes, targets, toggles, rems), 0);
}

TEST_F(SnapshotMutation, SpoiledTimerRecordsAreRefusedOrHarmless) {
    std::vector<uint8_t> good;
    SnapshotUnderTest d;
    d.prepare = [&] {
        if (good.empty()) {
            timers_known_state();
            good = timers_save();
        }
        ASSERT_EQ(timers_snapshot_read(good.data(), (uint32_t)good.size()), 1);
    };
    d.save = timers_save;
    d.load = [](const std::vector<uint8_t> &r) { return timers_snapshot_read(r.data(), (uint32_t)r.size()); };
    d.use = timers_use;
    SnapshotMutationTally t = run_snapshot_mutations(d, "timers");
    EXPECT_GT(t.refused, 0);
    EXPECT_GT(t.accepted, 0);
}

// The MDEC takes its quantisation tables by DMA: channel 0 part-way through 33 words.
void dma_known_state() {
    dma_init();
    mdec_init();
    std::memset(ram, 0, PSX_RAM_SIZE);
    psx_write_word(0x6000, 0x40000001);
    dma_write(0x1F8010F0, 0x08888888);
    dma_write(0x1F8010F4, 0x00FF0000 | 0x00800000);
    dma_write(0x1F801080, 0x6000);
    dma_write(0x1F801084, 0x00010021);
    dma_write(0x1F801088, 0x01000201);
    dma_advance(10);
}

std::vector<uint8_t> dma_save() {
    std::vector<uint8_t> rec(dma_snapshot_bytes());
    dma_snapshot_write(rec.data());
    return rec;
}

void dma_use() {
    for (int i = 0; i < 8; i++) {
        dma_cycles_to_irq(0xFFFFFFFFu);
        dma_cycles_to_internal_event();
        dma_advance(kFrameCycles / 8);
        for (int n = 0; n < 7; n++) dma_read(0x1F801088 + 16u * (uint32_t)n);
        dma_read(0x1F8010F4);
    }
}

TEST_F(SnapshotMutation, SpoiledDmaRecordsAreRefusedOrHarmless) {
    std::vector<uint8_t> good;
    SnapshotUnderTest d;
    d.prepare = [&] {
        if (good.empty()) {
            dma_known_state();
            good = dma_save();
        }
        mdec_init();
        ASSERT_EQ(dma_snapshot_read(good.data(), good.size()), 1);
    };
    d.save = dma_save;
    d.load = [](const std::vector<uint8_t> &r) { return dma_snapshot_read(r.data(), r.size()); };
    d.use = dma_use;
    SnapshotMutationTally t = run_snapshot_mutations(d, "dma");
    EXPECT_GT(t.refused, 0);
    EXPECT_GT(t.accepted, 0);
}

TEST_F(SnapshotMutation, DmaRefusesWordCountsNoTransferHasAndClampsCredit) {
    dma_known_state();
    ASSERT_EQ(g_dma.mdec_async[0].active, 1);
    const std::vector<uint8_t> good = dma_save();
    // The MDEC-in transfer's fields follow the channel registers, DPCR and DICR.
    constexpr size_t kAsync0 = 7 * 12 + 8;
    std::vector<uint8_t> rec = good;
    snapshot_put32(rec, kAsync0 + 6, 0xFFFFFFFFu);  // remaining words beyond the transfer
    EXPECT_EQ(dma_snapshot_read(rec.data(), rec.size()), 0);
    rec = good;
    snapshot_put32(rec, kAsync0 + 2, 0x80001);  // a transfer longer than RAM
    snapshot_put32(rec, kAsync0 + 6, 0x80001);
    EXPECT_EQ(dma_snapshot_read(rec.data(), rec.size()), 0);
    EXPECT_EQ(dma_save(), good);
    rec = good;
    snapshot_put32(rec, kAsync0 + 10, 0xFFFFFFFFu);  // credit for billions of words
    ASSERT_EQ(dma_snapshot_read(rec.data(), rec.size()), 1);
    EXPECT_EQ(g_dma.mdec_async[0].credit, g_dma.mdec_async[0].remaining_words * kMdecInCostPerWord);
}

}  // namespace
