// The port's diagnostic rings over real card and pad exchanges: the byte
// trace, the interrupt ring, closed card transactions, the read summary, the
// data-write watch, the hand-off log and the arm audit. The rings outlive a
// port reset, so each test reads what it added.
#include <gtest/gtest.h>

#include "tests/devices/memcard_test_util.h"

using namespace sio_test;
using namespace memcard_test;

namespace {

// Runs real pad and card exchanges and compares the diagnostic records with the bytes that were
// sent and received. The port reset does not clear the rings, so a test notes a running total
// first and looks at the records added after it. The read summary and the data-write watch have
// resets of their own, which SetUp calls so that their counts start at zero.
class SioDiagRings : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        sio_reset();
        bind_cards(dir().string());
        sio_connect_pad(0);
        card_read_summary_reset();
        card_data_writes_reset();
    }
};

// Copies the records added since an earlier total. Record s sits in slot s % kSioTraceSize, so at
// most kSioTraceSize records may be added in between; beyond that the oldest are overwritten and
// the sequence check fails.
std::vector<SioTraceRecord> trace_since(uint64_t from) {
    const SioTraceRecord *ring = nullptr;
    int next = -1;
    uint64_t total = sio_get_trace(&ring, &next);
    EXPECT_EQ((int)(total % kSioTraceSize), next);
    std::vector<SioTraceRecord> out;
    for (uint64_t s = from; s < total; s++) {
        const SioTraceRecord &r = ring[s % kSioTraceSize];
        EXPECT_EQ((uint32_t)s, r.seq) << "slot and sequence agree";
        out.push_back(r);
    }
    return out;
}

}  // namespace

TEST_F(SioDiagRings, ByteTraceFollowsAPadPoll) {
    uint64_t from = sio_get_trace(nullptr, nullptr);
    auto a = transaction({0x01, 0x42, 0x00, 0x00, 0x00});
    auto t = trace_since(from);
    ASSERT_EQ(5u, t.size());
    const uint8_t tx[] = {0x01, 0x42, 0x00, 0x00, 0x00};
    for (size_t i = 0; i < t.size(); i++) {
        EXPECT_EQ(tx[i], t[i].tx);
        EXPECT_EQ(a[i].reply, t[i].rx) << "byte " << i;
    }
    EXPECT_EQ(0, t[0].dev_pre);
    EXPECT_EQ(1, t[0].dev_post) << "the first byte selects the pad";
    EXPECT_EQ(0x41, t[1].rx) << "digital pad id";
}

TEST_F(SioDiagRings, InterruptRingRecordsEachAcknowledge) {
    const SioIrqRecord *ring = nullptr;
    uint64_t from = sio_get_irq_ring(nullptr, nullptr);
    auto a = transaction({0x01, 0x42, 0x00});
    uint64_t total = sio_get_irq_ring(&ring, nullptr);
    // Records are counted against the acknowledges, not the bytes, because a byte without an
    // acknowledge raises no interrupt.
    ASSERT_EQ(from + (uint64_t)acks(a), total);
    const SioIrqRecord &r = ring[(total - 1) % kSioIrqRingSize];
    EXPECT_EQ(2, r.source) << "pad";
    // Bit 7 goes from clear to set across the record, so it shows the edge itself.
    EXPECT_EQ(0u, r.i_stat_before & 0x80);
    EXPECT_EQ(0x80u, r.i_stat_after & 0x80);
}

TEST_F(SioDiagRings, CardReadIsOneClosedTransactionWithTheProtocolBytes) {
    uint32_t closed_before = sio_get_card_txns(nullptr, nullptr, nullptr);
    Bytes cmd = read_cmd(3);
    auto a = transaction(cmd);
    const SioCardTxn *ring = nullptr;
    int open = -1, next = -1;
    uint32_t closed = sio_get_card_txns(&ring, &next, &open);
    ASSERT_EQ(closed_before + 1, closed);
    EXPECT_EQ(0, open);
    EXPECT_EQ(nullptr, sio_get_card_txn_live());
    EXPECT_EQ((int)(closed % kSioCardTxnRingSize), next);
    // The total counts closed transactions, and the newest has sequence number total - 1.
    const SioCardTxn &t = ring[(closed - 1) % kSioCardTxnRingSize];
    EXPECT_EQ(closed - 1, t.txn_seq);
    EXPECT_EQ(0x52, t.cmd);
    EXPECT_EQ(3, t.sector);
    EXPECT_EQ(1, t.end_reason) << "success";
    ASSERT_EQ(cmd.size(), t.bytes);
    // sent[i] and recv[i] belong to the same exchange: the reply is the byte that came in while
    // cmd[i] went out.
    for (size_t i = 0; i < cmd.size(); i++) {
        EXPECT_EQ(cmd[i], t.sent[i]);
        EXPECT_EQ(a[i].reply, t.recv[i]) << "byte " << i;
    }
    EXPECT_EQ(1u, sio_get_card_txn_count() - closed_before);
}

TEST_F(SioDiagRings, OpenTransactionIsLiveUntilADeselectClosesIt) {
    select(0);
    sio_send(0x81);
    sio_send(0x52);
    const SioCardTxn *live = sio_get_card_txn_live();
    ASSERT_NE(nullptr, live);
    EXPECT_EQ(2, live->bytes);
    int open = 0;
    // The open transaction is not part of the closed total, so once closed it takes the sequence
    // number held in before.
    uint32_t before = sio_get_card_txns(nullptr, nullptr, &open);
    EXPECT_EQ(1, open);
    deselect();  // in the middle of a read
    const SioCardTxn *ring = nullptr;
    ASSERT_EQ(before + 1, sio_get_card_txns(&ring, nullptr, nullptr));
    EXPECT_EQ(nullptr, sio_get_card_txn_live());
    const SioCardTxn &t = ring[before % kSioCardTxnRingSize];
    EXPECT_EQ(6, t.end_reason) << "abort_other";
    EXPECT_EQ(2, t.bytes);
    EXPECT_EQ(2, t.terminal_state);
}

TEST_F(SioDiagRings, ReadSummaryAndDataWritesFollowTheGuest) {
    // The guest reads the sector bytes from the port and stores each one.
    uint8_t sector[128];
    ASSERT_EQ(0, memcard_read_sector(0, 0, sector));
    select(0);
    Bytes cmd = read_cmd(0);
    // The loop plays the guest's part by hand, because the data-write watch has to be told of each
    // store while the transaction is still running.
    for (size_t i = 0; i < cmd.size(); i++) {
        sio_write(DATA, cmd[i]);
        run_events();
        // The reply is ready only after the events have run, so DATA is read here and not straight
        // after the write.
        uint8_t v = (uint8_t)sio_read(DATA);
        // Replies 10 to 137 are the 128 data bytes, after the ten-byte header and before the
        // checksum. They go to addresses 0x1000 to 0x107F.
        if (i >= 10 && i < 138) card_data_writes_check(0x1000 + (uint32_t)(i - 10), v, 1);
        // Acknowledges the port's interrupt with the card still selected. Bit 7 of i_stat is
        // cleared next, since the next card acknowledge would otherwise keep waiting for it.
        sio_write(CTRL, 0x1013);
        i_stat &= ~0x80u;
    }
    deselect();
    const CardReadSummary *reads = nullptr;
    ASSERT_EQ(1, card_read_summary_get(&reads));
    EXPECT_EQ(0, reads[0].sector);
    EXPECT_EQ(0x52, reads[0].cmd);
    EXPECT_EQ(0, std::memcmp(sector, reads[0].data, 16));
    const CardDataWrite *w = nullptr;
    uint64_t writes = 0;
    int next = -1;
    ASSERT_EQ(128, card_data_writes_get(&w, &writes, &next));
    EXPECT_EQ(128u, writes);
    // After a reset the log fills from slot 0, so 128 stores leave the next free slot at 128.
    EXPECT_EQ(128, next);
    EXPECT_EQ(0x1000u, w[0].addr);
    EXPECT_EQ(sector[5], (uint8_t)w[5].value);
    EXPECT_EQ(1, w[5].width);
    card_data_writes_reset();
    EXPECT_EQ(0, card_data_writes_get(&w, &writes, &next));
    card_read_summary_reset();
    EXPECT_EQ(0, card_read_summary_get(&reads));
}

TEST_F(SioDiagRings, HandoffRecordsAndArmAudit) {
    SioArmAudit before;
    // The audit counters are not cleared between tests, so the checks compare values from before
    // and after the read.
    sio_get_card_arm_audit(&before);
    transaction(read_cmd(1));
    int next = -1, total = -1;
    const SioHandoffRecord *h = sio_get_card_handoff(&next, &total);
    ASSERT_GT(total, 0) << "0x81 while selected arms the hand-off log";
    // total keeps counting while next wraps within 256 slots.
    EXPECT_EQ(total & 255, next);
    EXPECT_EQ(4, h[0].kind);
    EXPECT_EQ(0x81, h[0].byte);
    SioArmAudit after;
    sio_get_card_arm_audit(&after);
    // A read command has 140 bytes, so the card's counter grows by 139.
    EXPECT_EQ(before.card.tx_writes + (uint32_t)read_cmd(1).size() - 1, after.card.tx_writes)
        << "the first byte is written before the card is addressed";
    EXPECT_GT(after.card.ack_armed, before.card.ack_armed);
    EXPECT_EQ(0x1013u, after.card.last_ctrl);
    EXPECT_GE(sio_get_card_arm_countdown_after(), 0);
}
