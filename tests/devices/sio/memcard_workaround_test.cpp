// Transaction records and the card workaround that re-raises a lost card
// interrupt while the guest's card wait words say it is waiting.
#include <gtest/gtest.h>

#include <memory>

#include "runtime/bus/memory.h"
#include "tests/devices/memcard_test_util.h"

using namespace sio_test;
using namespace memcard_test;

namespace {

constexpr uint32_t A = 0x800A6C10, B = 0x800B4E30, C = 0x800B4E38;

// Cuts a card read short and counts the card interrupts that follow. Each test calls start()
// itself, because the environment variable must be set before the port code reads it. start() then
// resets the port, binds the cards and zeroes the three guest words, and a test sets a word
// afterwards if it needs one.
class MemcardWorkaroundTest : public psx_test::TempDirTest {
protected:
    std::unique_ptr<psx_test::ScopedEnv> env_;  // read lazily: kept for the whole test
    void start(const char *env) {
        env_ = std::make_unique<psx_test::ScopedEnv>("PSX_OKU_CARD_UNSTICK", env);
        sio_reset();
        bind_cards(dir().string());
        psx_write_word_raw(A, 0);
        psx_write_word_raw(B, 0);
        psx_write_word_raw(C, 0);
        sio_card_protocol_active();  // nothing pending
    }
    // Deselects after three bytes of a read, long before any sector data, which is the state that
    // arms the workaround.
    void cut_read() { transaction({0x81, 0x52, 0x00}); }
};

}  // namespace

TEST_F(MemcardWorkaroundTest, TransactionRecordsCloseWithTheirReasons) {
    start(nullptr);
    uint32_t count = sio_get_card_txn_count();
    uint32_t reads = sio_get_mc_read_count(), done = sio_get_mc_read_done(), probes = sio_get_mc_probe_count();
    transaction(read_cmd(1));
    // Reason 1 is a completed read. Below, 5 follows an unknown command, 6 a deselect in the
    // middle of a read, and 3 a port reset with the transaction open.
    EXPECT_EQ(sio_get_card_txn_last_reason(), 1);
    EXPECT_EQ(sio_get_mc_read_count() - reads, 1u);
    EXPECT_EQ(sio_get_mc_read_done() - done, 1u);
    EXPECT_EQ(sio_get_mc_probe_count() - probes, 1u);
    EXPECT_GE(sio_get_mc_max_state(), 12u);
    transaction({0x81, 0x99});
    EXPECT_EQ(sio_get_card_txn_last_reason(), 5);
    transaction({0x81, 0x52, 0, 0, 0});
    EXPECT_EQ(sio_get_card_txn_last_reason(), 6);
    select(0);
    sio_send(0x81);
    sio_send(0x52);
    sio_write(CTRL, 0x0040);  // port reset
    EXPECT_EQ(sio_get_card_txn_last_reason(), 3);
    EXPECT_EQ(sio_get_card_txn_count() - count, 4u);
}

TEST_F(MemcardWorkaroundTest, CutReadArmsAndRaisesTheCardInterruptAtOnce) {
    start(nullptr);
    size_t before = irq7_count();
    cut_read();
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    EXPECT_EQ(irq7_count(), before + 4) << "three byte acknowledges and the edge raised at the cut";
    EXPECT_EQ(i_mask & 0x80, 0x80u);
    EXPECT_EQ(sio_card_should_hold_imask_bit7(), 1);
    psx_write_word_raw(C, 1);  // the guest's wait is over
    EXPECT_EQ(sio_card_should_hold_imask_bit7(), 0);
}

TEST_F(MemcardWorkaroundTest, PulsesAtMostOncePer17640CyclesAndStopAfter128) {
    start(nullptr);
    psx_write_word_raw(B, 1);
    cut_read();
    int pulses = 0;
    // The pump runs every 8820 cycles, half the minimum spacing, so at most every second call can
    // pulse. 400 calls leave room for about 200 pulses, so it is the limit of 128 that stops them.
    for (int i = 0; i < 400; i++) {
        size_t n = irq7_count();
        psx_cycle_count += 8820;
        sio_oku_card_unstick_pump();
        pulses += (int)(irq7_count() - n);
    }
    EXPECT_EQ(pulses, 127) << "the first of the 128 pulses came with the cut read itself";
}

TEST_F(MemcardWorkaroundTest, SwitchedOffNothingIsHeldOrPulsed) {
    start("0");
    // This is the same guest state as in the pulse test, so the environment switch accounts for
    // the difference.
    psx_write_word_raw(B, 1);
    size_t before = irq7_count();
    cut_read();
    size_t after_cut = irq7_count();
    EXPECT_EQ(after_cut - before, 3u) << "only the three byte acknowledges";
    for (int i = 0; i < 50; i++) {
        // Each step is longer than 17640 cycles, so a pulse would be due on every call if the
        // workaround were on.
        psx_cycle_count += 20000;
        sio_oku_card_unstick_pump();
        EXPECT_EQ(sio_card_should_hold_imask_bit7(), 0);
    }
    EXPECT_EQ(irq7_count(), after_cut);
}
