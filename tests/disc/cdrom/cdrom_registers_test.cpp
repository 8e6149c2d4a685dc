// The drive's register file, response FIFO, interrupt line, queued commands,
// lid and trace ring, driven through the four byte registers.
#include "disc/cdrom/cdrom_trace.h"
#include "tests/disc/cdrom_test_support.h"
#include "tests/support/diag_rings.h"

namespace cdrom_test {
namespace {

// Drives the controller through its four byte registers and checks the status bits, response
// bytes, interrupt flag and trace records that result. A command answers and sets its flag at
// once, while the interrupt line rises 5000 cycles later, so tests of the line must call advance.
// A pending flag holds back the next command or lid event until it is acknowledged. That is why
// most sequences pair command with ack, and why the queueing tests leave the ack out on purpose.
class CdromRegisters : public CdromTest {};

TEST_F(CdromRegisters, StatusBitsFollowTheParameterFifo) {
    insert_disc(20);
    // 0x08 means the parameter FIFO is empty and 0x10 means it has room.
    EXPECT_EQ(status(), 0x18) << "FIFO empty and not full, index 0";
    for (int i = 0; i < 16; i++) reg_write(2, 0, (uint8_t)i);
    EXPECT_EQ(status() & 0x18, 0) << "sixteen bytes: neither empty nor free";
    reg_write(2, 0, 0xEE);  // the 17th is dropped
    // The helper adds no parameters of its own here, so the command takes the sixteen bytes
    // already in the FIFO.
    command(0x19, {});      // Test with the parameters 0..15: first is 0x00, not 0x20
    EXPECT_EQ(response(), std::vector<uint8_t>{0x02});
    EXPECT_EQ(status() & 0x18, 0x18) << "a command empties the parameter FIFO";
    cdrom_write(0x1F801800, 2);
    EXPECT_EQ(status() & 3, 2) << "bits 0-1 carry the index";
}

TEST_F(CdromRegisters, ResponseIsReadableAtOnceAndTheLineRisesOnce5000CyclesLater) {
    insert_disc(20);
    uint64_t issued = now();
    command(0x01);
    EXPECT_EQ(irq(), 3);
    EXPECT_EQ(raises(), 0u);
    // Stops one cycle short of the 5000, so that the single step below pins the exact cycle of the
    // raise.
    advance(4999);
    EXPECT_EQ(raises(), 0u);
    advance(1);
    ASSERT_EQ(raises(), 1u);
    EXPECT_EQ(raise_cycles()[0], issued + 5000);
    // Bit 2 of I_STAT is the CD-ROM interrupt.
    EXPECT_TRUE(i_stat & 4);
    advance(100000);
    EXPECT_EQ(raises(), 1u) << "once per response";
    EXPECT_EQ(response(), std::vector<uint8_t>{0x02});
    EXPECT_EQ(cdrom_read(0x1F801801), 0u) << "reading past the response gives 0";
    ack();
    EXPECT_EQ(irq(), 0);
}

TEST_F(CdromRegisters, MaskedInterruptRisesWhenEnabledLater) {
    insert_disc(20);
    reg_write(2, 1, 0x00);  // irq_enable = 0
    command(0x01);
    // Well past the 5000 cycles, so only the mask can be holding the line down.
    advance(20000);
    EXPECT_EQ(raises(), 0u);
    EXPECT_EQ(irq(), 3) << "the flag is set although masked";
    reg_write(2, 1, 0x1F);
    // Writing the enable register does not raise the line by itself; the pending flag is looked at
    // again when time advances.
    EXPECT_EQ(raises(), 0u);
    advance(1);
    EXPECT_EQ(raises(), 1u) << "the next advance raises it";
}

TEST_F(CdromRegisters, InterruptRegisterReadsDependOnTheIndex) {
    insert_disc(20);
    reg_write(2, 1, 0x0B);
    // Indexes 0 and 2 read back the enable register, 1 and 3 the flag. The flag's top three bits
    // read as ones, so INT3 gives 0xE0 | 3 = 0xE3.
    EXPECT_EQ(reg_read(3, 0), 0x0B);
    EXPECT_EQ(reg_read(3, 2), 0x0B);
    EXPECT_EQ(reg_read(3, 1), 0xE0);
    command(0x01);
    EXPECT_EQ(reg_read(3, 1), 0xE3);
    EXPECT_EQ(reg_read(3, 3), 0xE3);
}

TEST_F(CdromRegisters, CommandWrittenUnderAnUnacknowledgedInterruptWaits) {
    insert_disc(20);
    command(0x01);
    command(0x19, {0x20});  // Test 0x20 while INT3 of GetStat is pending
    EXPECT_TRUE(status() & 0x80) << "a command is queued";
    EXPECT_EQ(response(), std::vector<uint8_t>{0x02}) << "still GetStat's answer";
    reg_write(2, 0, 0x55);  // parameters written now do not join the queued command
    // Acknowledging INT3 runs the queued command at once, without any advance. The flag therefore
    // reads 3 again below, now for the answer to Test.
    reg_write(3, 1, 0x07);
    EXPECT_FALSE(status() & 0x80);
    EXPECT_EQ(irq(), 3);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x94, 0x09, 0x19, 0xC0}));

    const CdromCommandRecord *hist = nullptr;
    uint64_t n = cdrom_debug_get_command_history(&hist);
    // Must hold before hist[1] and hist[2] are read. A queued command leaves two records, 'Q' when
    // it is written and 'C' when it runs.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(hist[1].kind, 'Q');
    EXPECT_EQ(hist[1].cmd, 0x19);
    EXPECT_EQ(hist[2].kind, 'C');
    EXPECT_EQ(hist[2].cmd, 0x19);
    // Only 0x20 was captured when the command was queued; the later 0x55 is not among its
    // parameters.
    EXPECT_EQ(hist[2].param_count, 1);
    EXPECT_EQ(hist[2].params[0], 0x20);
}

TEST_F(CdromRegisters, AcknowledgeBit6ClearsTheParameterFifo) {
    insert_disc(20);
    reg_write(2, 0, 1);
    reg_write(2, 0, 2);
    // The low bits are zero, so this write acknowledges no interrupt and only empties the FIFO.
    reg_write(3, 1, 0x40);
    EXPECT_TRUE(status() & 0x08);
}

TEST_F(CdromRegisters, DmaWordCountOnAnEmptyFifoFollowsTheMode) {
    insert_disc(20);
    // With no sector in a slot the count comes from the mode: 2048 / 4 = 512 words, or 2340 / 4 =
    // 585 in whole-sector mode.
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512);
    set_mode(0x20);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585);
    EXPECT_EQ(cdrom_dma_ready(), 0);
    EXPECT_EQ(cdrom_dma_read(), 0u) << "nothing to move";
    EXPECT_EQ(reg_read(2, 0), 0) << "no data: register 2 reads 0";
}

TEST_F(CdromRegisters, ReinsertOpensTheLidAndClosesIt120FramesLater) {
    for (bool disc : {true, false}) {
        SCOPED_TRACE(disc ? "with a disc" : "without a disc");
        SetUp();
        if (disc) insert_disc(20);
        debug_force_cd_reinsert();
        EXPECT_EQ(irq(), 5);
        // 0x11 is shell open (0x10) plus error (0x01), followed by the error code 0x08. The
        // refused ReadN below answers with the status byte alone.
        EXPECT_EQ(response(), (std::vector<uint8_t>{0x11, 0x08}));
        EXPECT_FALSE(cdrom_has_disc());
        ack();
        command(0x06);  // ReadN with the lid open
        EXPECT_EQ(irq(), 5);
        EXPECT_EQ(response(), std::vector<uint8_t>{0x11});
        ack();
        // 120 frames of 33868800 / 60 = 564480 cycles each, two seconds of guest time.
        advance(67737600);
        EXPECT_EQ(cdrom_has_disc(), disc ? 1 : 0);
        command(0x01);
        // With a disc the motor bit joins the shell bit, 0x12, and this GetStat clears the shell
        // bit for the next one. Without a disc 0x10 stays.
        EXPECT_EQ(response(), std::vector<uint8_t>{(uint8_t)(disc ? 0x12 : 0x10)});
        ack();
        command(0x01);
        EXPECT_EQ(response(), std::vector<uint8_t>{(uint8_t)(disc ? 0x02 : 0x10)}) << "shell-open reported once";
        ack();
    }
}

TEST_F(CdromRegisters, ReinsertUnderAPendingInterruptWaitsForTheAcknowledge) {
    insert_disc(20);
    command(0x01);
    debug_force_cd_reinsert();
    EXPECT_EQ(irq(), 3);
    ack();
    // No advance is needed: the acknowledge itself delivers the lid interrupt that was held back.
    EXPECT_EQ(irq(), 5) << "the lid interrupt follows the acknowledge";
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x11, 0x08}));
}

TEST_F(CdromRegisters, TraceRingKeepsTheNewestRecordAtItsSequenceIndex) {
    insert_disc(20);
    const CdromTraceRecord *ring = nullptr;
    uint64_t start = cdrom_debug_get_trace(&ring);
    EXPECT_EQ(start, 1u) << "start-up writes one 'N' record";
    EXPECT_EQ(ring[0].kind, 'N');
    EXPECT_EQ(ring[0].value, 1u);
    // Adds 65536 reads to the one start-up record, 65537 in all. The last has sequence 65536 and
    // lands on index 0, over the 'N' record. An even i reads the status register, so its value is
    // 0x18.
    for (uint64_t i = start; i < 65537; i++) cdrom_read(0x1F801800 + (uint32_t)(i & 1) * 3);
    EXPECT_EQ(cdrom_debug_get_trace(&ring), 65537u);
    EXPECT_EQ(ring[0].seq, 65536u);
    EXPECT_EQ(ring[0].kind, 'R');
    EXPECT_EQ(ring[0].address, 0x1F801800u);
    EXPECT_EQ(ring[0].value, 0x18u);
    cdrom_debug_clear_trace();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u);
}

TEST_F(CdromRegisters, TraceRecordsCommandResponseAndRaise) {
    insert_disc(20);
    command(0x01);
    // Exactly the line delay; with less time the closing 'F' record would be missing.
    advance(5000);
    const CdromTraceRecord *ring = nullptr;
    uint64_t n = cdrom_debug_get_trace(&ring);
    std::string kinds;
    // Starts at 1 to pass over the start-up record, so ring[4] below is the 'I' of the string.
    for (uint64_t i = 1; i < n; i++) kinds += (char)ring[i].kind;
    EXPECT_EQ(kinds, "WWCIF") << "index write, command write, command, response, raise";
    EXPECT_EQ(ring[4].value, 3u) << "INT3";
    bool event_seen = false;
    for (const psx_test::EventNote &e : psx_test::events())
        if (e.kind == 10 && e.detail == 19 && e.value == 3) event_seen = true;
    EXPECT_TRUE(event_seen);
}

// Each record holds the drive as it stood at its own access, whenever the
// ring is read: the distance to the pending response and the read delay of
// that cycle, the slot it looked at. Checked against the drive's debug state
// taken at each access, with the ring read in two parts and long after.
TEST_F(CdromRegisters, TraceRecordsHoldTheDriveAtTheCycleOfTheirAccess) {
    insert_disc(40);
    setloc(2);
    struct Seen {
        uint64_t seq;
        CdromDebugState state;
    };
    std::vector<Seen> seen;
    auto poll = [&] {
        status();
        // The status read just made is the newest record, so its sequence is the total less one.
        // The snapshot follows with no advance between, so both describe the same cycle.
        Seen s{cdrom_debug_get_trace(nullptr) - 1, {}};
        cdrom_debug_snapshot(&s.state);
        seen.push_back(s);
    };
    command(0x1A);  // GetID: its second response pending for 33,868 cycles
    for (int i = 0; i < 3; i++) {
        poll();
        // Uneven steps put the three polls at 0, 1000 and 2100 cycles, all before the second
        // response is due.
        advance(1000 + 100 * (uint64_t)i);
    }
    next_irq();
    next_irq();
    command(0x06);  // ReadN: the read delay counts down, sectors fill slots
    next_irq();
    const CdromTraceRecord *ring = nullptr;
    cdrom_debug_get_trace(&ring);  // formats the first part
    // The last poll comes 150000 cycles after the first, still inside the start delay of 903168,
    // so the read delay is above zero in all six.
    for (int i = 0; i < 6; i++) {
        poll();
        advance(30000);
    }
    EXPECT_EQ(next_irq().number, 1) << "a sector is ready";
    reg_write(3, 0, 0x80);  // request data: the slot's position moves
    for (int i = 0; i < 5; i++) cdrom_read(0x1F801802);
    poll();
    // Longer than one sector period, so the drive has moved on before the second part of the ring
    // is read.
    advance(500000);
    const uint64_t total = cdrom_debug_get_trace(&ring);
    // Three polls during GetID, six during the start delay and one after the data reads.
    ASSERT_EQ(seen.size(), 10u);
    bool pending_seen = false, reading_seen = false, slot_read_seen = false;
    for (const Seen &s : seen) {
        ASSERT_LT(s.seq, total);
        const CdromTraceRecord &r = ring[s.seq % kCdTraceRecords];
        const CdromDebugState &d = s.state;
        SCOPED_TRACE(testing::Message() << "record " << s.seq);
        EXPECT_EQ(r.seq, s.seq);
        EXPECT_EQ(r.kind, 'R');
        EXPECT_EQ(r.address, 0x1F801800u);
        EXPECT_EQ(r.i_stat, d.i_stat);
        EXPECT_EQ(r.index_reg, d.index_reg);
        EXPECT_EQ(r.stat_reg, d.stat_reg);
        EXPECT_EQ(r.request_reg, d.request_reg);
        EXPECT_EQ(r.irq_enable, d.irq_enable);
        EXPECT_EQ(r.irq_flag, d.irq_flag);
        EXPECT_EQ(r.mode_reg, d.mode_reg);
        EXPECT_EQ(r.param_count, d.param_count);
        EXPECT_EQ(r.response_read, d.response_read);
        EXPECT_EQ(r.response_count, d.response_count);
        EXPECT_EQ(r.slot_unread, d.slot_unread);
        EXPECT_EQ((int)r.slot_read_pos, d.slot_read_pos);
        EXPECT_EQ((int)r.slot_size, d.slot_size);
        EXPECT_EQ(r.pending_cmd, d.pending_cmd);
        EXPECT_EQ(r.pending_active, d.pending_active);
        EXPECT_EQ(r.pending_cycles, d.pending_cycles);
        EXPECT_EQ(r.reading, d.reading);
        EXPECT_EQ(r.read_cmd, d.read_cmd);
        EXPECT_EQ(r.read_delay, d.read_delay);
        pending_seen |= d.pending_cycles > 0;
        reading_seen |= d.reading && d.read_delay > 0;
        slot_read_seen |= d.slot_read_pos > 0;
    }
    // Guards against an empty success: matching fields would prove little if the distances and the
    // slot position had been zero in all records.
    EXPECT_TRUE(pending_seen && reading_seen && slot_read_seen)
        << "the fixture shows every distance and the slot: " << pending_seen << reading_seen << slot_read_seen;
    // The first two polls are 1000 cycles apart, so equal values would mean that the records share
    // one state.
    EXPECT_NE(ring[seen[0].seq].pending_cycles, ring[seen[1].seq].pending_cycles);
}

}  // namespace
}  // namespace cdrom_test
