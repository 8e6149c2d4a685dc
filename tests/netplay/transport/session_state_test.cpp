// State probes and transfers between two sessions on loopback.
#include <gtest/gtest.h>
#include <malloc.h>

#include <vector>

#include "tests/netplay/loopback.h"
#include "tests/netplay/session_match.h"

namespace {

std::vector<uint8_t> blob(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t &v : b) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        v = uint8_t(x);
    }
    return b;
}

struct Transfer : ::testing::Test {
    std::unique_ptr<Match> m;
    void SetUp() override {
        m = std::make_unique<Match>(2);
        ASSERT_TRUE(m->run_until_running());
        testing::internal::CaptureStderr();  // progress lines
    }
    void TearDown() override { testing::internal::GetCapturedStderr(); }
    VLoxSession *host() { return (*m)[0]; }
    VLoxSession *guest() { return (*m)[1]; }
    // Pumps until the guest holds the complete blob; false after `steps` ms.
    bool deliver(int steps = 5000) {
        for (int i = 0; i < steps; i++) {
            m->step(false);
            if (vlox_session_state_take_ready(guest(), nullptr, nullptr, nullptr, nullptr)) return true;
        }
        return false;
    }
    void expect_received(const std::vector<uint8_t> &want, uint8_t kind, uint8_t slot) {
        uint8_t k = 0, sl = 0;
        const uint8_t *data = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(1, vlox_session_state_take_ready(guest(), &k, &sl, &data, &size));
        EXPECT_EQ(kind, k);
        EXPECT_EQ(slot, sl);
        ASSERT_EQ(want.size(), size);
        EXPECT_EQ(0, std::memcmp(want.data(), data, size));
    }
};

TEST_F(Transfer, SizesAndChunks) {
    for (uint32_t size : {1u, 1120u, 1121u, 8388608u}) {
        struct {
            uint32_t size;
        } c{size};
        const auto b = blob(c.size, c.size);
        ASSERT_EQ(0, vlox_session_state_begin(host(), 2, 3, b.data(), c.size)) << c.size;
        EXPECT_EQ(1, vlox_session_state_busy(host()));
        EXPECT_EQ(-1, vlox_session_state_begin(host(), 2, 3, b.data(), c.size)) << "one at a time";
        ASSERT_TRUE(deliver()) << c.size;
        expect_received(b, 2, 3);
        for (int i = 0; i < 50 && !host()->xfer.complete; i++) m->step(false);
        EXPECT_TRUE(host()->xfer.complete);
        vlox_session_state_finish(host(), 0);
        vlox_session_state_finish(guest(), 0);
        EXPECT_EQ(0, vlox_session_state_busy(guest()));
    }
    const auto big = blob(8388609, 1);
    EXPECT_EQ(-1, vlox_session_state_begin(host(), 2, 3, big.data(), 8388609));
    EXPECT_EQ(-1, vlox_session_state_begin(host(), 5, 3, big.data(), 10)) << "kind above 4";
    EXPECT_EQ(-1, vlox_session_state_begin(host(), 2, 3, nullptr, 10));
    EXPECT_EQ(-1, vlox_session_state_begin(guest(), 2, 3, big.data(), 10)) << "only the host";
}

TEST_F(Transfer, AStateBeginAboveTheLimitIsRefusedByTheReceiver) {
    uint8_t d[64];
    const sockaddr_in to = socket_address(guest()->transport.socket);
    // The guest hears only its peer; speak as the host through its own socket.
    const int n = vlox_proto_encode_state_begin(d, sizeof d, kVLoxMagic, 0xC0FFEE, 0, 1, 0, 77, 8388609, 0);
    vlox_os_sendto(host()->transport.socket, d, n, &to);
    m->step(false);
    EXPECT_EQ(0, guest()->xfer.active);
}

TEST_F(Transfer, DuplicatedAndReorderedChunksLeaveTheBlobIntact) {
    const auto b = blob(5000, 3);
    // Begin by hand at the guest, then deliver chunks out of order and twice.
    VLoxMessage msg{};
    msg.type = VLOX_MSG_STATE_BEGIN;
    msg.seat = 0;
    msg.kind = 1;
    msg.xfer_id = 9;
    msg.size = 5000;
    msg.checksum = vlox_checksum(b.data(), b.size());
    vlox_session_on_state_message(guest(), msg);
    ASSERT_EQ(1, guest()->xfer.active);
    auto chunk = [&](uint32_t offset, uint32_t id = 9) {
        VLoxMessage c{};
        c.type = VLOX_MSG_STATE_CHUNK;
        c.xfer_id = id;
        c.offset = offset;
        c.chunk_length = uint16_t(std::min<uint32_t>(1120, 5000 - offset));
        std::memcpy(c.chunk, b.data() + offset, c.chunk_length);
        vlox_session_on_state_message(guest(), c);
    };
    chunk(2240);
    EXPECT_EQ(0u, guest()->xfer.in_order);
    chunk(0);
    EXPECT_EQ(1120u, guest()->xfer.in_order);
    chunk(1120, 10);  // another transfer
    EXPECT_EQ(1120u, guest()->xfer.in_order);
    chunk(0);
    chunk(4480);
    chunk(1120);
    EXPECT_EQ(3360u, guest()->xfer.in_order) << "chunk 3 is still missing";
    chunk(3360);
    EXPECT_EQ(5000u, guest()->xfer.in_order);
    expect_received(b, 1, 0);
}

// Progress held back by the 3 ms spacing of acknowledgements goes out with a
// later pump: a window received whole within 3 ms of the last acknowledgement
// no longer waits for the sender's time-out.
TEST_F(Transfer, HeldBackProgressIsAcknowledgedByThePump) {
    const auto b = blob(3000, 8);
    VLoxMessage msg{};
    msg.type = VLOX_MSG_STATE_BEGIN;
    msg.xfer_id = 12;
    msg.size = 3000;
    msg.checksum = vlox_checksum(b.data(), b.size());
    vlox_session_on_state_message(guest(), msg);
    VLoxMessage c{};
    c.type = VLOX_MSG_STATE_CHUNK;
    c.xfer_id = 12;
    c.chunk_length = 1120;
    std::memcpy(c.chunk, b.data(), 1120);
    vlox_session_on_state_message(guest(), c);
    EXPECT_EQ(1, guest()->xfer.ack_owed) << "acknowledged 0 at the begin, just now";
    vlox_session_pump(guest());
    EXPECT_EQ(1, guest()->xfer.ack_owed);
    FakeClock::now += 4;
    vlox_session_pump(guest());
    EXPECT_EQ(0, guest()->xfer.ack_owed);
    EXPECT_EQ(FakeClock::now, guest()->xfer.last_ack_time);
}

TEST_F(Transfer, ABadChecksumNeverCompletes) {
    VLoxMessage msg{};
    msg.type = VLOX_MSG_STATE_BEGIN;
    msg.xfer_id = 4;
    msg.size = 10;
    msg.checksum = 1;  // not the blob's
    vlox_session_on_state_message(guest(), msg);
    VLoxMessage c{};
    c.type = VLOX_MSG_STATE_CHUNK;
    c.xfer_id = 4;
    c.chunk_length = 10;
    vlox_session_on_state_message(guest(), c);
    EXPECT_EQ(0u, guest()->xfer.in_order);
    EXPECT_EQ(0, vlox_session_state_take_ready(guest(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, vlox_session_state_busy(guest()));
    vlox_session_state_finish(guest(), 1);  // the owner gives up
    EXPECT_EQ(0, vlox_session_state_busy(guest()));
    EXPECT_EQ(1, guest()->suppress_input) << "finish with input reset resynchronises";
}

TEST_F(Transfer, ALostFirstWindowIsSentAgain) {
    const auto b = blob(20000, 5);
    // The begin and the whole first window leave while the guest's socket is
    // drained and thrown away.
    ASSERT_EQ(0, vlox_session_state_begin(host(), 1, 0, b.data(), 20000));
    uint8_t buf[1500];
    while (vlox_os_poll_recv(guest()->transport.socket, 5) == 1)
        vlox_os_recvfrom(guest()->transport.socket, buf, sizeof buf, nullptr, nullptr);
    ASSERT_TRUE(deliver());
    expect_received(b, 1, 0);
}

// On UDP a chunk goes again only when the receiver has not named it one
// time-out after its last send, and the time-out follows the round trip
// measured from chunks sent once: acknowledged 100 ms after they left, with
// chunk 1 missing and 2..19 named past it, the smoothed round trip is 100 ms
// and its spread 50, so chunk 1 alone goes again 300 ms after its send.
TEST_F(Transfer, OnlyTheChunksTheReceiverDidNotNameGoAgainAfterTheMeasuredTimeOut) {
    const auto b = blob(1120 * 20, 9);
    const uint64_t start = FakeClock::now;
    ASSERT_EQ(0, vlox_session_state_begin(host(), 1, 0, b.data(), 1120 * 20));
    VLoxTransferRecord &x = host()->xfer;
    ASSERT_EQ(1120u * 20, x.next_offset) << "the whole blob left at once";
    EXPECT_EQ(400u, x.timeout_ms) << "twice an assumed 200 ms round trip before any was measured";
    FakeClock::now = start + 100;
    VLoxMessage ack{};
    ack.type = VLOX_MSG_STATE_ACK;
    ack.seat = 1;
    ack.xfer_id = x.id;
    ack.acked_bytes = 1120;
    ack.sack_length = 3;
    ack.sack[0] = ack.sack[1] = 0xFF;  // chunks 2..17
    ack.sack[2] = 0x03;                // 18 and 19
    vlox_session_on_state_message(host(), ack);
    EXPECT_EQ(1120u, x.acked);
    EXPECT_EQ(100u, x.srtt_ms);
    EXPECT_EQ(50u, x.rttvar_ms);
    auto sends = [&](uint32_t c) { return x.chunk_state[c] >> 1; };
    FakeClock::now = start + 299;
    vlox_session_drive_sender(host());
    EXPECT_EQ(1u, sends(1)) << "the time-out has not passed";
    FakeClock::now = start + 300;
    vlox_session_drive_sender(host());
    EXPECT_EQ(2u, sends(1));
    for (uint32_t c = 0; c < 20; c++)
        if (c != 1) {
            EXPECT_EQ(1u, sends(c)) << c;
        }
    EXPECT_EQ(300u, x.timeout_ms);
}

// The sender keeps no more chunks on their way than the receiving side
// holds (a link simulator's 256-slot queue): 200 in the time one takes to
// arrive (half the longest round trip; 200 ms before any was measured), 128
// per drive at most.
TEST_F(Transfer, NoMoreChunksOnTheirWayThanTheReceiverHolds) {
    static std::vector<uint8_t> b = blob(8388608, 4);
    ASSERT_EQ(0, vlox_session_state_begin(host(), 1, 0, b.data(), uint32_t(b.size())));
    VLoxTransferRecord &x = host()->xfer;
    EXPECT_EQ(1120u * 128, x.next_offset);
    vlox_session_drive_sender(host());
    EXPECT_EQ(1120u * 200, x.next_offset);
    vlox_session_drive_sender(host());
    EXPECT_EQ(1120u * 200, x.next_offset) << "the room is used up";
    FakeClock::now += 101;
    vlox_session_drive_sender(host());
    EXPECT_EQ(1120u * 200, x.next_offset) << "the first ones may still be on their way";
    FakeClock::now += 2;
    vlox_session_drive_sender(host());
    EXPECT_EQ(1120u * 328, x.next_offset);
}

TEST_F(Transfer, LostAcknowledgementsGoBackAndShrinkTheIceWindow) {
    const auto b = blob(300000, 6);
    ASSERT_EQ(0, vlox_session_state_begin(host(), 1, 0, b.data(), 300000));
    VLoxTransferRecord &x = host()->xfer;
    // Pretend to be on ICE for the rates; acknowledgements from the guest are lost.
    host()->transport.kind = VLOX_TRANSPORT_ICE;
    x.window = 65536;
    x.burst = 20;
    x.timeout_ms = 80;
    x.acked = 1120 * 10;
    x.next_offset = 1120 * 40;
    x.last_ack_time = FakeClock::now;
    host()->learned_window = 262144;
    host()->learned_burst = 64;
    struct Step {
        uint32_t window, burst, timeout;
    } steps[] = {{32768, 10, 100}, {16384, 5, 120}, {8192, 4, 140}, {8192, 4, 160}, {8192, 4, 180}, {8192, 4, 180}};
    for (const Step &s : steps) {
        FakeClock::now += x.timeout_ms;
        vlox_session_drive_sender(host());
        EXPECT_EQ(s.window, x.window);
        EXPECT_EQ(s.burst, x.burst);
        EXPECT_EQ(s.timeout, x.timeout_ms);
        EXPECT_EQ(1120u * 10 + 1120u * s.burst, x.next_offset) << "back to the last acknowledged offset";
    }
    EXPECT_EQ(8192u, host()->learned_window);
    EXPECT_EQ(4u, host()->learned_burst);
    // An acknowledgement that makes progress widens it again.
    VLoxMessage ack{};
    ack.type = VLOX_MSG_STATE_ACK;
    ack.seat = 1;
    ack.xfer_id = x.id;
    ack.acked_bytes = 1120 * 12;
    vlox_session_on_state_message(host(), ack);
    EXPECT_EQ(16384u, x.window);
    EXPECT_EQ(6u, x.burst);
    EXPECT_EQ(175u, x.timeout_ms);
    host()->transport.kind = VLOX_TRANSPORT_UDP;
}

TEST_F(Transfer, Probes) {
    EXPECT_EQ(-1, vlox_session_state_probe(guest(), 1, 0, 10, 1)) << "a probe at a non-host";
    EXPECT_EQ(-1, vlox_session_state_probe(host(), 5, 0, 10, 1));
    EXPECT_EQ(-1, vlox_session_state_probe(host(), 1, 0, 8388609, 1));
    ASSERT_EQ(0, vlox_session_state_probe(host(), 2, 7, 4096, 0xABCD));
    EXPECT_EQ(-1, vlox_session_state_probe(host(), 2, 7, 4096, 0xABCD)) << "still waiting";
    uint8_t kind = 0, slot = 0;
    uint32_t size = 0, sum = 0, accept = 9;
    for (int i = 0; i < 20 && !vlox_session_state_probe_pending(guest(), &kind, &slot, &size, &sum); i++)
        m->step(false);
    ASSERT_EQ(1, vlox_session_state_probe_pending(guest(), &kind, &slot, &size, &sum));
    EXPECT_EQ(2, kind);
    EXPECT_EQ(7, slot);
    EXPECT_EQ(4096u, size);
    EXPECT_EQ(1, vlox_session_state_busy(guest()));
    ASSERT_EQ(0, vlox_session_state_probe_reply(guest(), 0));
    EXPECT_EQ(-1, vlox_session_state_probe_reply(guest(), 0)) << "decided once";
    for (int i = 0; i < 20 && !vlox_session_state_probe_take_reply(host(), &accept); i++) m->step(false);
    ASSERT_EQ(1, vlox_session_state_probe_take_reply(host(), &accept));
    EXPECT_EQ(0u, accept);
    // A repeated probe after the refusal is answered from memory.
    host()->probe.reply_received = 0;
    host()->probe.last_sent = 0;
    for (int i = 0; i < 20 && !vlox_session_state_probe_take_reply(host(), &accept); i++) m->step(false);
    EXPECT_EQ(1, vlox_session_state_probe_take_reply(host(), &accept));
    EXPECT_EQ(0, vlox_session_state_probe_pending(guest(), nullptr, nullptr, nullptr, nullptr));
    vlox_session_state_probe_finish(host());
    vlox_session_state_probe_finish(guest());
    EXPECT_EQ(0, vlox_session_state_busy(host()));
    EXPECT_EQ(0, vlox_session_state_busy(guest()));
}

TEST_F(Transfer, ALostLastAcknowledgementIsAnsweredAfterTheReceiverFinished) {
    const auto b = blob(5000, 7);
    ASSERT_EQ(0, vlox_session_state_begin(host(), 3, 0, b.data(), 5000));
    VLoxTransferRecord &x = host()->xfer;
    // The guest takes the blob whole and finishes it; every acknowledgement
    // of the end is lost, so the host still waits for one.
    ASSERT_TRUE(deliver());
    expect_received(b, 3, 0);
    vlox_session_state_finish(guest(), 0);
    x.acked = 1120 * 2;
    x.complete = 0;
    uint8_t buf[1500];
    while (vlox_os_poll_recv(host()->transport.socket, 5) == 1)
        vlox_os_recvfrom(host()->transport.socket, buf, sizeof buf, nullptr, nullptr);
    // Its go-back sends the end again: the guest acknowledges the whole blob.
    for (int i = 0; i < 500 && !x.complete; i++) m->step(false);
    EXPECT_TRUE(x.complete);
    EXPECT_EQ(5000u, x.acked);
    EXPECT_EQ(0, vlox_session_state_busy(guest())) << "the guest starts nothing again";
    vlox_session_state_finish(host(), 0);
}

// A refusal keeps the guest busy (no inputs sent) only until the owner's
// transfer could have begun; the owner can also drop its own probe when the
// exchange it served ended.
TEST_F(Transfer, AnUnansweredRefusalAndADroppedProbeFreeBothSides) {
    ASSERT_EQ(0, vlox_session_state_probe(host(), 3, 0, 4096, 0x1234));
    for (int i = 0; i < 20 && !vlox_session_state_probe_pending(guest(), nullptr, nullptr, nullptr, nullptr); i++)
        m->step(false);
    ASSERT_EQ(0, vlox_session_state_probe_reply(guest(), 0));
    uint32_t accept = 9;
    for (int i = 0; i < 20 && !vlox_session_state_probe_take_reply(host(), &accept); i++) m->step(false);
    ASSERT_EQ(0u, accept);
    vlox_session_state_probe_drop(host(), 2);
    EXPECT_EQ(1, host()->probe.active) << "a probe of another kind stays";
    vlox_session_state_probe_drop(host(), 3);
    EXPECT_EQ(0, host()->probe.active);
    EXPECT_EQ(0, host()->busy);
    EXPECT_EQ(1, guest()->busy);
    FakeClock::now += 2990;
    vlox_session_pump(guest());
    EXPECT_EQ(1, guest()->busy) << "still within the hold";
    FakeClock::now += 20;
    vlox_session_pump(guest());
    EXPECT_EQ(0, guest()->busy);
    EXPECT_EQ(0, guest()->probe.active);
    // A transfer that begins later still is taken.
    const auto b = blob(3000, 8);
    ASSERT_EQ(0, vlox_session_state_begin(host(), 3, 0, b.data(), 3000));
    ASSERT_TRUE(deliver());
    expect_received(b, 3, 0);
}

// Through the host's hub a probe waits for every other seat's answer (one
// refusal refuses it) and a transfer completes only when every receiver
// holds the blob whole: the slowest one paces the go-back.
// Sessions that end in the middle of a transfer free all it holds: the
// blobs of both ends and the sender's records of its chunks. (The heap
// counts nothing under AddressSanitizer; its leak check sees the same.)
TEST(TransferEnd, ASessionDestroyedDuringATransferFreesAllOfIt) {
    const std::vector<uint8_t> b = blob(8 * 1024 * 1024, 3);
    testing::internal::CaptureStderr();
    const size_t before = mallinfo2().uordblks;
    {
        Match m(2);
        bool running = m.run_until_running();
        bool begun = running && vlox_session_state_begin(m[0], 1, 0, b.data(), uint32_t(b.size())) == 0;
        for (int i = 0; begun && i < 20; i++) m.step(false);
        if (!begun) ADD_FAILURE() << "no transfer";
    }
    const size_t after = mallinfo2().uordblks;
    testing::internal::GetCapturedStderr();
    EXPECT_LT(after, before + 4096) << "bytes still held: " << (after - before);
}

TEST(StateThroughTheHub, EverySeatAnswersAndReceives) {
    Match m(3);
    ASSERT_TRUE(m.run_until_running());
    testing::internal::CaptureStderr();
    VLoxSession *host = m[0];
    ASSERT_EQ(0, vlox_session_state_probe(host, 2, 0, 4096, 0x55));
    uint32_t accept = 9;
    auto answer = [&](int seat, int yes) {
        for (int i = 0; i < 50 && !vlox_session_state_probe_pending(m[seat], nullptr, nullptr, nullptr, nullptr); i++)
            m.step(false);
        ASSERT_EQ(0, vlox_session_state_probe_reply(m[seat], yes));
    };
    answer(1, 1);
    for (int i = 0; i < 50; i++) m.step(false);
    EXPECT_EQ(0, vlox_session_state_probe_take_reply(host, &accept)) << "seat 2 has not answered";
    answer(2, 0);
    for (int i = 0; i < 50 && !vlox_session_state_probe_take_reply(host, &accept); i++) m.step(false);
    ASSERT_EQ(1, vlox_session_state_probe_take_reply(host, &accept));
    EXPECT_EQ(0u, accept) << "seat 2 refused";
    vlox_session_state_probe_finish(host);

    const auto b = blob(40000, 9);
    ASSERT_EQ(0, vlox_session_state_begin(host, 2, 0, b.data(), 40000));
    // Seat 2 loses everything for a while: seat 1's acknowledgements alone do
    // not complete the transfer.
    uint8_t buf[1500];
    for (int i = 0; i < 30; i++) {
        while (vlox_os_poll_recv(m[2]->transport.socket, 0) == 1)
            vlox_os_recvfrom(m[2]->transport.socket, buf, sizeof buf, nullptr, nullptr);
        m.step(false);
    }
    EXPECT_TRUE(vlox_session_state_take_ready(m[1], nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(host->xfer.complete);
    EXPECT_EQ(0u, host->xfer.acked);
    for (int i = 0; i < 2000 && !host->xfer.complete; i++) m.step(false);
    EXPECT_TRUE(host->xfer.complete);
    for (int seat : {1, 2}) {
        const uint8_t *data = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(1, vlox_session_state_take_ready(m[seat], nullptr, nullptr, &data, &size)) << seat;
        EXPECT_EQ(0, std::memcmp(b.data(), data, size)) << seat;
    }
    testing::internal::GetCapturedStderr();
}

}  // namespace
