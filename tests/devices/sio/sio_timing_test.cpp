// Port timing: byte shift, acknowledge, IRQ 7, status visibility, snapshot.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/devices/sio_test_util.h"
#include "tests/support/diag_rings.h"
#include "tests/support/temp_dir.h"

using namespace sio_test;

// The time has two parts: the byte shifts for 1088 cycles, then the acknowledge follows 170 cycles
// later. run_events moves the clock exactly onto each event, so the recorded interrupt time can be
// compared for equality.
TEST(SioTiming, AcknowledgeInterruptComes1258CyclesAfterTheWrite) {
    sio_reset();
    sio_connect_pad(0);
    select(0);
    uint64_t t = psx_cycle_count;
    sio_write(DATA, 0x01);
    EXPECT_EQ(sio_read(STAT) & 5, 0) << "TX busy while the byte shifts";
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 1088u);
    // All ones means that no event is due, which is also how run_events knows when to stop.
    EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu) << "I_MASK bit 7 clear";
    run_events();
    ASSERT_EQ(irq7_count(), 1u);
    EXPECT_EQ(psx_test::device_notes().back().cycle, t + 1258);
    EXPECT_EQ(i_stat & 0x80, 0x80u);
    // Bit 7 stays visible for exactly two status reads.
    EXPECT_EQ(sio_read(STAT) & 0x280, 0x280);
    EXPECT_EQ(sio_read(STAT) & 0x80, 0x80);
    EXPECT_EQ(sio_read(STAT) & 0x80, 0);
    EXPECT_EQ(sio_read(STAT) & 0x200, 0x200) << "the interrupt request stays until acknowledged";
    // This is the selecting value 0x1003 with bit 4 added, so the slot stays selected while the
    // request is cleared.
    sio_write(CTRL, 0x1013);
    EXPECT_EQ(sio_read(STAT) & 0x280, 0);
}

// No status read comes before the control write, so bit 7 would still have both of its visible
// reads left; its absence is due to bit 4 alone.
TEST(SioTiming, ControlBit4ClearsAckAtOnce) {
    sio_reset();
    sio_connect_pad(0);
    select(0);
    sio_write(DATA, 0x01);
    run_events();
    sio_write(CTRL, 0x1013);
    EXPECT_EQ(sio_read(STAT) & 0x280, 0);
}

TEST(SioTiming, ByteWrittenWithTxDisabledIsDropped) {
    sio_reset();
    sio_connect_pad(0);
    sio_write(CTRL, 0x1002);  // selected, TX disabled
    // Only the difference is checked, so drops counted earlier do not matter.
    uint64_t gated = sio_get_tx_gated();
    sio_write(DATA, 0x01);
    EXPECT_EQ(sio_get_tx_gated() - gated, 1u);
    // Enabling TX afterwards must not revive the dropped byte: no interrupt, no pending event, and
    // an empty data register reading 0xFF.
    sio_write(CTRL, 0x1003);
    run_events();
    EXPECT_EQ(irq7_count(), 0u);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(sio_read(DATA), 0xFFu);
}

TEST(SioTiming, ThirdByteWhileBusyIsDroppedSecondIsBuffered) {
    sio_reset();
    sio_connect_pad(0);
    select(0);
    sio_write(DATA, 0x01);
    sio_write(DATA, 0x42);
    sio_write(DATA, 0x00);  // dropped
    EXPECT_EQ(sio_read(STAT) & 4, 0);
    // Steps event by event like run_events, but also clears IRQ 7 in i_stat after each one. Two
    // interrupts in total prove that the third byte never went out.
    for (int i = 0; i < 8; i++) {
        uint32_t e = sio_cycles_to_irq(0xFFFFFFFFu);
        if (e == 0xFFFFFFFFu) break;
        psx_cycle_count += e;
        sio_advance(e);
        i_stat &= ~0x80u;
    }
    EXPECT_EQ(sio_read(DATA), 0x41u) << "the buffered command byte was answered";
    EXPECT_EQ(irq7_count(), 2u);
}

TEST(SioSnapshot, RoundTripAndOldLength) {
    sio_reset();
    sio_connect_pad(0);
    select(0);
    sio_write(DATA, 0x01);
    // Stops inside the 1088-cycle shift, so the record holds a byte in flight with 588 cycles
    // left.
    psx_cycle_count += 500;
    sio_advance(500);
    std::vector<uint8_t> a(sio_snapshot_bytes()), b(581);
    ASSERT_EQ(a.size(), 581u);
    ASSERT_EQ(sio_snapshot_write(a.data()), 1);
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    EXPECT_EQ(ends[4], 581u);
    EXPECT_EQ(ends[2], 483u);
    // Wipes the port first, so that a match afterwards can only come from the record.
    sio_init();
    ASSERT_EQ(sio_snapshot_read(a.data(), 581), 1);
    sio_snapshot_write(b.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 588u) << "the shift goes on where it was";
    // Wrong lengths change nothing.
    std::vector<uint8_t> junk(600, 0x5A);
    EXPECT_EQ(sio_snapshot_read(junk.data(), 580), 0);
    EXPECT_EQ(sio_snapshot_read(junk.data(), 600), 0);
    EXPECT_EQ(sio_snapshot_read(nullptr, 581), 0);
    sio_snapshot_write(b.data());
    EXPECT_EQ(a, b);
    // A record from before the rumble section gets the default rumble map.
    ASSERT_EQ(sio_snapshot_read(a.data(), 549), 1);
    sio_snapshot_write(b.data());
    const uint8_t map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    // The four maps of 6 bytes start at 549, exactly where the short record ends; slot 3 has bytes
    // 567 to 572.
    for (int s = 0; s < 4; s++) EXPECT_EQ(0, std::memcmp(&b[541 + 8 + 6 * s], map, 6)) << s;
}

TEST(SioTiming, SynchronousPadModeGivesTheSameInterruptTime) {
    psx_test::ScopedEnv sync("PSX_SIO_PAD_SYNC_RX", "1");
    sio_reset();
    sio_connect_pad(0);
    select(0);
    uint64_t t = psx_cycle_count;
    sio_write(DATA, 0x01);
    EXPECT_EQ(sio_read(DATA), 0xFFu) << "answered at once";
    // The reply is there early, but the interrupt is not: one wait of 1258 replaces the steps of
    // 1088 and 170.
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 1258u);
    run_events();
    ASSERT_EQ(irq7_count(), 1u);
    EXPECT_EQ(psx_test::device_notes().back().cycle, t + 1258);
    i_stat = 0;
    sio_write(CTRL, 0x1013);
    sio_write(DATA, 0x42);
    EXPECT_EQ(sio_read(DATA), 0x41u);
    sio_init();  // the switch is read again for the next machine
}
