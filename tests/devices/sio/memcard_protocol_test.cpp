// Memory-card protocol on the port: read, write, identify, FLAG, absent cards,
// and the acknowledge interrupt's wait for the guest.
#include <gtest/gtest.h>

#include "tests/devices/memcard_test_util.h"
#include "tests/support/diag_rings.h"

using namespace sio_test;
using namespace memcard_test;

namespace {

// Exchanges bytes with a card through the serial port and checks the replies, the acknowledges and
// the cycles at which they happen. The port is reset before the cards are bound, so each test
// starts with no transaction open. Most tests send a whole command through transaction(); the
// timing tests select the slot, write DATA and advance the cycle counter themselves.
class MemcardProtocolTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        sio_reset();
        bind_cards(dir().string());
    }
    std::string card1() { return (dir() / "card1.mcd").string(); }
};

}  // namespace

TEST_F(MemcardProtocolTest, ReadSectorZeroOfAFreshCard) {
    auto a = transaction(read_cmd(0));
    // The replies open with a filler byte, the FLAG, the card id 5A 5D, two zeros, the acknowledge
    // 5C 5D and the echoed sector number. With 128 data bytes, the checksum and the closing 0x47
    // ('G'), that makes 140 bytes.
    Bytes expect = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00};
    uint8_t sector0[128];
    ASSERT_EQ(memcard_read_sector(0, 0, sector0), 0);
    expect.insert(expect.end(), sector0, sector0 + 128);
    expect.push_back(0x00);  // sector 0 XORs to zero
    expect.push_back(0x47);
    EXPECT_EQ(replies(a), expect);
    // The last byte gets no acknowledge, which ends the exchange.
    EXPECT_EQ(acks(a), (int)a.size() - 1);
    EXPECT_FALSE(a.back().ack);
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(MemcardProtocolTest, WriteStoresTheSectorAndClearsThisSlotsFlag) {
    Bytes data(128);
    for (int i = 0; i < 128; i++) data[i] = (uint8_t)(i * 7);
    auto a = transaction(write_cmd(0x123, data));
    // Six command and address bytes, 128 data bytes, then the checksum and three closing bytes
    // make 138. Data is sent at indexes 6 to 133, so the checksum is at 134.
    ASSERT_EQ(a.size(), 6u + 128 + 4);
    EXPECT_EQ(a[4].reply, 0x00);
    // A reply lags one byte behind what it echoes: the high byte sent at index 4 comes back at 5,
    // and the low byte sent at 5 comes back at 6.
    EXPECT_EQ(a[5].reply, 0x01) << "sector high echoed";
    EXPECT_EQ(a[6].reply, 0x23) << "sector low echoed";
    EXPECT_EQ(a[134].reply, 0x00) << "checksum byte";
    EXPECT_EQ(a[135].reply, 0x5C);
    EXPECT_EQ(a[136].reply, 0x5D);
    EXPECT_EQ(a.back().reply, 0x47);
    EXPECT_FALSE(a.back().ack);
    auto file = psx_test::read_file(card1());
    ASSERT_EQ(file.size(), MEMCARD_BYTES);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 0x123 * 128)) << "written through at once";
    a = transaction({0x81, 0x52});
    EXPECT_EQ(a[1].reply, 0x00) << "FLAG after a write";
    // FLAG is kept per slot. Slot 1 has not been written, so it still answers 0x08.
    a = transaction({0x81, 0x52}, 1);
    EXPECT_EQ(a[1].reply, 0x08) << "the other slot keeps its FLAG";
}

TEST_F(MemcardProtocolTest, BadChecksumAnswersNAndLeavesTheFile) {
    auto before = psx_test::read_file(card1());
    // The last argument spoils the checksum. The card then answers 0x4E ('N') and must not store
    // the data.
    auto a = transaction(write_cmd(64, Bytes(128, 0x11), 1));
    EXPECT_EQ(a.back().reply, 0x4E);
    EXPECT_EQ(psx_test::read_file(card1()), before);
    a = transaction(write_cmd(1024, Bytes(128, 0x11)));
    EXPECT_EQ(a.back().reply, 0xFF) << "sector out of range";
    a = transaction(read_cmd(1024));
    // Index 10 is where the data of a valid read would begin.
    EXPECT_EQ(a[10].reply, 0xFF);
    EXPECT_EQ(a.back().reply, 0xFF);
}

TEST_F(MemcardProtocolTest, IdentifyAndAbsentSlot) {
    auto a = transaction({0x81, 0x53, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    EXPECT_EQ(acks(a), 7);
    sio_reset();
    bind_cards(dir().string(), false);
    a = transaction({0x81, 0x52}, 1);
    // An absent card leaves the line at 0xFF and gives no acknowledge, so the guest can tell that
    // nothing is there.
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(acks(a), 0);
    a = transaction({0x81, 0x99, 0});
    EXPECT_EQ(replies(a), (Bytes{0xFF, 0xFF, 0xFF})) << "unknown command";
}

TEST_F(MemcardProtocolTest, CardAckWaitsForTheGuestToClearIStatBit7) {
    select(0);
    sio_write(DATA, 0x81);
    i_stat = 0x80;  // the previous card interrupt is not acknowledged yet
    uint64_t t = psx_cycle_count;
    // The three events are the end of the byte after 1088 cycles, the acknowledge due 170 cycles
    // later, and one retry 16 cycles after that. Bit 7 is still set, so none of them raises the
    // interrupt.
    for (int i = 0; i < 3; i++) {
        uint32_t e = sio_cycles_to_irq(0xFFFFFFFFu);
        psx_cycle_count += e;
        sio_advance(e);
    }
    EXPECT_EQ(irq7_count(), 0u);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 16u) << "retried every 16 cycles";
    EXPECT_EQ(psx_cycle_count, t + 1088 + 170 + 16);
    i_stat = 0;
    run_events();
    ASSERT_EQ(irq7_count(), 1u);
    // Clearing the bit does not raise the interrupt by itself; it comes at the next retry, 32
    // cycles after the first attempt.
    EXPECT_EQ(psx_test::device_notes().back().cycle, t + 1088 + 170 + 32);
}

TEST_F(MemcardProtocolTest, DeselectFiresAPendingCardAckAndKeepsTheFlag) {
    // This write clears the FLAG, which gives the last check a value that a port reset or a fresh
    // card would not show.
    transaction(write_cmd(70, Bytes(128, 0)));
    select(0);
    sio_send(0x81);
    size_t before = irq7_count();
    sio_write(DATA, 0x52);
    psx_cycle_count += 1088;
    sio_advance(1088);        // the command byte is answered; its acknowledge is pending
    sio_write(CTRL, 0x1001);  // deselect with TX still enabled (clearing TX would cancel it)
    EXPECT_EQ(irq7_count(), before + 1) << "raised at the deselect";
    EXPECT_EQ(sio_card_protocol_active(), 0);
    auto a = transaction({0x81, 0x52});
    EXPECT_EQ(a[1].reply, 0x00) << "the FLAG survived";
}

// The present hold lasts while card bytes keep moving and for ten VBlanks
// (5,644,800 cycles) after the last one, even when the transaction stays open.
TEST_F(MemcardProtocolTest, PresentHoldEndsTenVBlanksAfterTheLastByte) {
    EXPECT_EQ(sio_hold_present_for_card(), 0) << "no card state pending";
    select(0);
    sio_send(0x81);
    // The last byte: note the cycle at which the port processes it.
    const int32_t seq = sio_get_seq();
    sio_write(DATA, 0x52);
    uint64_t last_byte = 0;
    // The acknowledge of the previous byte may come due first, so the loop steps through events
    // until the sequence number shows that this byte was processed. The guard stops it after eight
    // events.
    for (int guard = 0; guard < 8 && !last_byte; guard++) {
        uint32_t e = sio_cycles_to_irq(0xFFFFFFFFu);
        ASSERT_NE(e, 0xFFFFFFFFu);
        psx_cycle_count += e;
        sio_advance(e);
        if (sio_get_seq() != seq) last_byte = psx_cycle_count;
    }
    ASSERT_NE(last_byte, 0u);
    run_events();
    ASSERT_EQ(sio_card_protocol_active(), 1) << "transaction left open";
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    // One cycle short of ten VBlanks of 564,480 cycles each, so the hold must still be on.
    psx_cycle_count = last_byte + 5644799;
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count = last_byte + 5644800;
    EXPECT_EQ(sio_hold_present_for_card(), 0) << "stalled: released";
    EXPECT_EQ(sio_card_protocol_active(), 1);
    sio_send(0x00);
    EXPECT_EQ(sio_hold_present_for_card(), 1) << "a new byte holds again";
    // Closing the transaction releases the hold at once, without waiting out the ten VBlanks.
    deselect();
    EXPECT_EQ(sio_hold_present_for_card(), 0);
}
