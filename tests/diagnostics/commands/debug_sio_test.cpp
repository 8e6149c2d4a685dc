// The SIO and memory-card commands over a port driven like the guest drives
// it: pad polls in the byte and interrupt traces, windows, multi-line
// answers that parse as one document, the card-image reads and the kernel's
// event control blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/sio/memcard.h"
#include "diagnostics/server/debug_cpu.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "runtime/bus/io_registers_diag.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "tests/devices/sio_test_util.h"
#include "tests/runtime/runtime_fixture.h"
#include "tests/support/debug_answer.h"
#include "tests/support/temp_dir.h"

namespace {

using psx_test::ask;
using psx_test::Json;

// Puts a pad on the first port and empties the trace rings, so that the totals in the answers come
// only from the bytes a test sends. The CPU is not handed to the server here; a test that needs it
// does so itself.
class DebugSioTest : public psx_test::ExecutionCoreTest {
protected:
    void SetUp() override {
        ExecutionCoreTest::SetUp();
        sio_test::sio_reset();
        sio_connect_pad(0);
        // Comes after the base set-up and the port reset, so that I_MASK writes made before this
        // point are not counted either.
        io_imask_trace_reset();  // other tests of the program write I_MASK
        debug_sio_rings_init();
    }
    void TearDown() override { debug_server_set_cpu(nullptr); }
    // Polls the pad `n` times (0x01, 0x42, 0x00, 0x00, 0x00).
    static void poll_pad(int n) {
        // Each poll is one transaction of five bytes and adds five entries to the byte trace.
        for (int i = 0; i < n; i++) sio_test::transaction({0x01, 0x42, 0x00, 0x00, 0x00});
    }
};

TEST_F(DebugSioTest, ByteTraceAndItsWindow) {
    EXPECT_EQ(ask(R"({"cmd":"sio_trace","count":0})"),
              Json::parse(R"({"id":0,"ok":true,"total":0,"count":0,"entries":[]})"));
    EXPECT_EQ(debug_server_run_request(R"({"cmd":"sio_trace"})").substr(0, 1), "{");
    poll_pad(3);
    // Three polls make 15 entries, and a count of 5 returns the newest five, oldest first.
    const Json trace = ask(R"({"cmd":"sio_trace","count":5})");
    EXPECT_EQ(trace["total"], 15);
    ASSERT_EQ(trace["entries"].size(), 5u);
    std::vector<std::string> tx;
    for (const Json &e : trace["entries"]) tx.push_back(e["tx"]);
    EXPECT_EQ(tx, (std::vector<std::string>{"0x01", "0x42", "0x00", "0x00", "0x00"})) << "the last poll, in order";
    EXPECT_EQ(trace["entries"][1]["rx"], "0x41") << "a digital pad answers its id";
    // Asks for entries -10 to 12. The lower end is cut to 0, which leaves 0 to 12, 13 entries.
    const Json window = ask(R"({"cmd":"sio_trace_window","seq":10,"before":20,"after":2})");
    EXPECT_EQ(window["oldest"], 0);
    EXPECT_EQ(window["entries"][0]["seq"], 0) << "starts at the oldest held";
    EXPECT_EQ(window["emitted"], 13);
    EXPECT_EQ(ask(R"({"cmd":"sio_trace_window"})")["error"], "missing seq");
    // The line breaks vanish in parsing, so the raw text is checked here. A client that reads line
    // by line needs the empty line to know where the answer ends.
    const std::string raw = debug_server_run_request(R"({"cmd":"sio_trace_window","seq":1,"before":0,"after":1})");
    EXPECT_GT(std::count(raw.begin(), raw.end(), '\n'), 3) << "header, entries and separators on lines of their own";
    EXPECT_EQ(raw.substr(raw.size() - 2), "\n\n") << "ends with an empty line";
}

TEST_F(DebugSioTest, InterruptRingAndItsFilters) {
    // Bit 7 of the interrupt mask is the controller and memory card line.
    i_mask = 0x80;
    poll_pad(2);
    const Json all = ask(R"({"cmd":"sio_irq_dump","count":100})");
    const int total = all["total"].get<int>();
    // This has to stop the test on failure, because the first entry is read below.
    ASSERT_GT(total, 0) << "the pad acknowledged";
    EXPECT_EQ(all["emitted"], all["shown"]);
    EXPECT_EQ(all["entries"][0]["src"], "pad");
    EXPECT_EQ(ask(R"({"cmd":"sio_irq_dump","src":1})")["emitted"], 0) << "no card interrupts";
    // With 0 on both sides the window holds only interrupts that belong to byte 1.
    const Json window = ask(R"({"cmd":"sio_irq_window","byte_seq":1,"before":0,"after":0})");
    for (const Json &e : window["entries"]) EXPECT_EQ(e["byte_seq"], 1);
    EXPECT_EQ(ask(R"({"cmd":"sio_irq_window"})")["error"], "missing byte_seq");
    EXPECT_EQ(ask(R"({"cmd":"sio_pc_window"})")["error"], "missing byte_seq");
    EXPECT_EQ(ask(R"({"cmd":"sio_ctrl_reg_window","byte_seq":4})"),
              Json::parse(R"({"id":0,"ok":true,"total":0,"available":0,"byte_seq":4,"entries":[],"emitted":0})"));
}

TEST_F(DebugSioTest, FixedAndEmptyAnswers) {
    EXPECT_EQ(ask(R"({"cmd":"sio_burst_stats"})")["last_break_reason"], "n/a");
    EXPECT_EQ(ask(R"({"cmd":"chain_trace"})"),
              Json::parse(R"({"id":0,"ok":true,"total":0,"available":0,"entries":[]})"));
    // The count is cut to 65,536, and giving an address bound is enough to mark the answer as
    // filtered.
    EXPECT_EQ(ask(R"({"cmd":"card_trace_dump","count":99999,"addr_lo":"10"})"),
              Json::parse(R"({"id":0,"ok":true,"total":0,"count":65536,"filtered":1,"entries":[]})"));
    EXPECT_EQ(ask(R"({"cmd":"card_mgr_trace"})"),
              Json::parse(R"({"id":0,"ok":true,"total":0,"oldest":0,"entries":[]})"));
    EXPECT_EQ(ask(R"({"cmd":"imask_trace"})")["total"], 0) << "no I_MASK write yet";
    EXPECT_EQ(ask(R"({"cmd":"imask_trace"})")["entries"], Json::array());
    EXPECT_EQ(ask(R"({"cmd":"card_handoff","count":0})")["entries"], Json::array());
    EXPECT_EQ(ask(R"({"cmd":"card_txn_dump"})")["emitted"], 0);
    EXPECT_EQ(ask(R"({"cmd":"card_read_summary"})")["cap"], 32);
    EXPECT_EQ(ask(R"({"cmd":"card_data_writes"})")["entries"], Json::array());
    const Json pace = ask(R"({"cmd":"pace_state"})");
    EXPECT_EQ(pace["sio_quantum_cycles"], 64);
    // Fixes the number of fields, so adding or dropping one shows up here.
    EXPECT_EQ(psx_test::keys(pace).size(), 19u);
    // Pad buttons are active low, so 0xFFFF means that none is pressed.
    EXPECT_EQ(ask(R"({"cmd":"sio_state"})")["pad_buttons"], "0xFFFF");
    EXPECT_EQ(psx_test::keys(ask(R"({"cmd":"sio_arm_audit"})")["by_device"]),
              (std::vector<std::string>{"card", "pad", "none"}));
    debug_sio_rings_init();
    EXPECT_EQ(ask(R"({"cmd":"evcb_walk_stats"})")["ring_cap"], 4096);
    EXPECT_EQ(ask(R"({"cmd":"evcb_walk_dump"})")["snapshots"], Json::array());
}

TEST_F(DebugSioTest, EventControlBlocksFromGuestMemory) {
    // The fixture leaves the server without a CPU, so this check has to come before ctx is handed
    // over.
    EXPECT_EQ(ask(R"({"cmd":"evcb_snapshot"})")["error"], "no cpu ptr");
    debug_server_set_cpu(&ctx);
    ctx.r[4] = 0x11;
    // The kernel keeps the address of the table at 0x120 and its size in bytes at 0x124. The
    // command divides that size by 28, so 20 bytes give no entry and 56 give two.
    psx_write_word(0x80000120, 0x80010000);
    psx_write_word(0x80000124, 20);  // under one 28-byte block
    Json s = ask(R"({"cmd":"evcb_snapshot"})")["snapshot"];
    EXPECT_EQ(s["entry_count"], 0);
    EXPECT_EQ(s["entries"], Json::array());
    EXPECT_EQ(s["a0"], "0x00000011");
    psx_write_word(0x80000124, 2 * 28);
    // Block 1 starts 28 bytes into the table, and the class is its first word.
    psx_write_word(0x80010000 + 28, 0xF0000011);  // block 1's class
    s = ask(R"({"cmd":"evcb_snapshot"})")["snapshot"];
    ASSERT_EQ(s["entries"].size(), 2u);
    EXPECT_EQ(s["entries"][1]["class"], "0xF0000011");
    // A snapshot made on request carries the largest unsigned 64-bit number as its sequence.
    EXPECT_EQ(s["seq"], 18446744073709551615ull);
    EXPECT_EQ(s["tag"], "entry");
}

TEST_F(DebugSioTest, CardImageReads) {
    // The slot, the offset and the length each have an error of their own, given before any card
    // is read.
    EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","slot":2})")["error"], "bad slot");
    EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","offset":-1})")["error"], "bad offset");
    EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","len":0})")["error"], "bad len");
    const Json status = ask(R"({"cmd":"mc_status"})");
    EXPECT_EQ(psx_test::keys(status["slot0"]),
              (std::vector<std::string>{"present", "dirty", "path", "magic", "magic_hex"}));
    // Whether a card is present is not set up in this fixture, so the read error is expected only
    // if the slot is empty.
    if (!memcard_is_present(1)) {
        EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","slot":1})")["error"], "slot empty or read failed");
    }
}

// Cards bound to files in the test's folder: a formatted one in slot 1, one of
// zeros in slot 2, and transactions of both slots.
class DebugCardTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        sio_test::sio_reset();
        // The file has to exist at full card size before the slots are set up, since its zeros are
        // meant to stay as they are.
        psx_test::write_file(dir() / "zeros.mcd", std::vector<uint8_t>(MEMCARD_BYTES, 0));
        // A named string keeps the path alive while the slot entry points into it; the pointer
        // from a temporary would dangle.
        const std::string zeros = (dir() / "zeros.mcd").string();
        // The first slot is enabled without a path and so uses card1.mcd in the test's folder.
        const MemcardSlotConfig slots[2] = {{"", 1}, {zeros.c_str(), 1}};
        memcard_init_slots(dir().c_str(), slots);
    }
    void TearDown() override {
        // The cards are let go before the base class removes the folder that holds their files.
        memcard_init_slots(nullptr, nullptr);
        TempDirTest::TearDown();
    }
    // A read of `sector`: command, address, then zeros for the card's answer.
    static std::vector<uint8_t> read_request(uint16_t sector) {
        // 0x81 addresses the card and 0x52 is the read command. After two zeros comes the sector,
        // high byte first, so sector 5 is sent as 0x00, 0x05.
        std::vector<uint8_t> bytes = {0x81, 0x52, 0x00, 0x00, uint8_t(sector >> 8), uint8_t(sector)};
        // A whole read is 140 bytes: these 6, 4 for acknowledgement and sector echo, 128 of data,
        // the checksum and the end byte.
        bytes.resize(140, 0x00);
        return bytes;
    }
};

TEST_F(DebugCardTest, MagicAndImageReads) {
    const Json status = ask(R"({"cmd":"mc_status"})");
    EXPECT_EQ(status["slot0"]["magic"], "MC") << "a formatted card";
    EXPECT_EQ(status["slot1"]["magic"], "??") << "a card of zeros";
    EXPECT_EQ(status["slot1"]["magic_hex"], "0000");
    const std::vector<uint8_t> card = psx_test::read_file(dir() / "card1.mcd");
    // The card ends at 131,072, so only 72 of the 500 bytes asked for remain.
    const Json tail = ask(R"({"cmd":"card_buffer_dump","offset":131000,"len":500})");
    EXPECT_EQ(tail["len"], 72) << "never past the card";
    std::string hex;
    char byte[3];
    // The comma expression first prints one byte into the buffer and then appends the buffer to
    // the text.
    for (size_t i = 131000; i < card.size(); i++) hex += (std::snprintf(byte, sizeof byte, "%02x", card[i]), byte);
    EXPECT_EQ(tail["hex"], hex);
    // With both slots disabled, the same request that worked before has to fail.
    const MemcardSlotConfig none[2] = {{"", 0}, {"", 0}};
    memcard_init_slots(dir().c_str(), none);
    EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump"})")["error"], "slot empty or read failed");
}

// While slot 2 has a transaction open, slot 1's dump lists only its closed
// ones and counts them in "emitted"; slot 2's shows the open one as live.
TEST_F(DebugCardTest, TransactionsOfOneSlot) {
    const std::vector<sio_test::Answer> read = sio_test::transaction(read_request(5));
    EXPECT_EQ(read.back().reply, 0x47) << "the read ended well";
    // The second slot is selected and sent only two bytes, so its transaction stays open during
    // both dumps. Slots count from 0 in the commands.
    sio_test::select(1);
    sio_test::sio_send(0x81, 1);
    sio_test::sio_send(0x52, 1);
    const Json first = ask(R"({"cmd":"card_txn_dump","slot":0})");
    // The flag is true although the open transaction belongs to the other slot, so it does not
    // speak for the slot asked about.
    EXPECT_EQ(first["open"], true);
    EXPECT_EQ(first["emitted"], 1);
    ASSERT_EQ(first["entries"].size(), 1u);
    EXPECT_EQ(first["entries"][0]["sector"], "0x0005");
    EXPECT_EQ(first["entries"][0]["end_reason"], "success");
    EXPECT_EQ(first["entries"][0]["live"], false);
    const Json second = ask(R"({"cmd":"card_txn_dump","slot":1})");
    EXPECT_EQ(second["emitted"], 1);
    ASSERT_EQ(second["entries"].size(), 1u);
    EXPECT_EQ(second["entries"][0]["live"], true);
    EXPECT_EQ(second["entries"][0]["slot"], 1);
    // Deselecting closes the pending transaction. A dump without a slot then covers both, oldest
    // first, so the cut one is the second entry.
    sio_test::deselect();
    const Json closed = ask(R"({"cmd":"card_txn_dump"})");
    EXPECT_EQ(closed["total_closed"], 2);
    EXPECT_EQ(closed["entries"][1]["end_reason"], "abort_other") << "deselected mid-command";
}

// How transactions end, by name: a whole read, an unknown command, a read cut
// by deselecting after three bytes (which arms the hand-off log: its first
// note names the cut probe) and a port reset mid-command.
TEST_F(DebugCardTest, EndReasonsAndHandOffNames) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool reset;
        const char *reason;
    } cases[] = {
        {"read", read_request(3), false, "success"},
        {"bad command", {0x81, 0x99}, false, "abort_bad_cmd"},
        {"cut read", {0x81, 0x52, 0x00}, false, "abort_other"},
        {"reset", {0x81, 0x52, 0x00, 0x00}, true, "abort_reset"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sio_test::select(0);
        for (uint8_t b : c.bytes) sio_test::sio_send(b);
        // Bit 6 of the control register resets the port. It is written while the transaction is
        // still open, so the end is put down to the reset and not to the deselect that follows.
        if (c.reset) sio_write(sio_test::CTRL, 0x0040);
        sio_test::deselect();
        // A count of 1 returns the newest transaction, the one this case has just ended.
        const Json last = ask(R"({"cmd":"card_txn_dump","count":1})");
        ASSERT_EQ(last["entries"].size(), 1u);
        EXPECT_EQ(last["entries"][0]["end_reason"], c.reason);
        // The byte count takes in every byte sent, also the one that made the card give up.
        EXPECT_EQ(last["entries"][0]["bytes"], c.bytes.size());
    }
    // The log was armed by the third case and stays armed through the fourth, so it is read once
    // after the loop.
    const Json handoff = ask(R"({"cmd":"card_handoff","count":256})");
    EXPECT_EQ(handoff["armed"], 1);
    ASSERT_FALSE(handoff["entries"].empty());
    EXPECT_EQ(handoff["entries"][0]["kind"], "probe_abort");
    for (const Json &e : handoff["entries"]) EXPECT_NE(e["kind"], "?") << e;
}

}  // namespace
