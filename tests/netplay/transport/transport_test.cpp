// The transport over loopback UDP: a LAN direct listener learns and keeps
// one peer; a hub learns seats and relays between them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netplay/transport/vlox_protocol.h"
#include "netplay/transport/vlox_transport.h"
#include "tests/netplay/loopback.h"

namespace {

// The session the hub is started with. hello() uses it by default, and one test adds 1 to it to
// act as a foreign session.
constexpr uint32_t kTransportSid = 77;

// Each test gets an initialized transport and shuts it down afterwards, including tests whose
// start calls fail.
struct TransportFixture : ::testing::Test {
    VLoxTransport t;
    void SetUp() override { vlox_transport_init(&t); }
    void TearDown() override { vlox_transport_shutdown(&t); }
    // Receives on the transport, waiting briefly for a datagram to arrive.
    int recv(uint8_t *buf, int cap) {
        // Tries up to 50 times with a 10 ms poll between, about half a second in all. Any nonzero
        // result ends the wait at once, so an error (-1) is passed on, and 0 means that nothing
        // arrived.
        for (int i = 0; i < 50; i++) {
            const int n = vlox_transport_recv(&t, buf, cap);
            if (n != 0) return n;
            vlox_os_poll_recv(t.socket, 10);
        }
        return 0;
    }
};

// With an empty peer text the transport listens. The first source becomes a pending peer, and
// sends fail until it is accepted.
TEST_F(TransportFixture, ADirectListenerLearnsOnePeer) {
    ASSERT_EQ(0, vlox_transport_start_lan(&t, "127.0.0.1:0", ""));
    const sockaddr_in me = socket_address(t.socket);
    const uint8_t ping[] = {1, 2, 3};
    EXPECT_EQ(-1, vlox_transport_send(&t, ping, 3)) << "no peer yet";

    LoopbackEndpoint first, second;
    ASSERT_EQ(3, first.send_to(me, ping, 3));
    uint8_t buf[64];
    ASSERT_EQ(3, recv(buf, sizeof buf));
    EXPECT_EQ(-1, vlox_transport_send(&t, ping, 3)) << "learned but not accepted";
    vlox_transport_accept_pending_peer(&t);
    ASSERT_EQ(3, vlox_transport_send(&t, ping, 3));
    EXPECT_EQ(3, first.receive(buf, sizeof buf));

    const uint8_t other[] = {9, 9};
    // The stranger sends first and with another length. If its datagram were delivered, the next
    // receive would return 2 and not 3.
    ASSERT_EQ(2, second.send_to(me, other, 2));
    ASSERT_EQ(3, first.send_to(me, ping, 3));
    EXPECT_EQ(3, recv(buf, sizeof buf)) << "the second source is dropped";
    EXPECT_EQ(0, vlox_transport_recv(&t, buf, sizeof buf));
    // A second accept must not move the transport to the stranger, which the two receives below
    // confirm.
    vlox_transport_accept_pending_peer(&t);
    ASSERT_EQ(3, vlox_transport_send(&t, ping, 3));
    EXPECT_EQ(3, first.receive(buf, sizeof buf)) << "still the first peer";
    EXPECT_EQ(-1, second.receive(buf, sizeof buf, 20));
}

// Bad peer text, an unresolvable name and bad bind text must all end in the same state: no kind
// and no valid socket.
TEST_F(TransportFixture, StartFailuresLeaveNothingOpen) {
    struct Case {
        const char *bind, *peer;
    } cases[] = {
        {"127.0.0.1:0", "127.0.0.1:0"},  // port 0 peer
        {"127.0.0.1:0", "nonsense"},    {"127.0.0.1:0", "no-such-host.invalid:9"}, {"bad", ""}, {"256.1.1.1:0", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(-1, vlox_transport_start_lan(&t, c.bind, c.peer)) << c.bind << " " << c.peer;
        EXPECT_EQ(VLOX_TRANSPORT_NONE, t.kind);
        EXPECT_FALSE(vlox_os_socket_valid(t.socket));
    }
    // Without a socket, receiving is an error (-1), unlike the 0 of an open transport with nothing
    // waiting.
    uint8_t buf[4];
    EXPECT_EQ(-1, vlox_transport_recv(&t, buf, sizeof buf));
    EXPECT_EQ(-1, vlox_transport_send(&t, buf, sizeof buf));
}

TEST_F(TransportFixture, APortInUseIsABindFailure) {
    // Holds its port for the whole test, so the start below collides with it.
    LoopbackEndpoint taken;
    EXPECT_EQ(-1, vlox_transport_start_lan(&t, taken.hostport().c_str(), ""));
    EXPECT_EQ(VLOX_TRANSPORT_NONE, t.kind);
}

// A peer named at the start can be sent to at once, with no learning or accept step.
TEST_F(TransportFixture, ADirectTransportSendsToItsPeer) {
    LoopbackEndpoint peer;
    ASSERT_EQ(0, vlox_transport_start_lan(&t, ":0", peer.hostport().c_str()));
    const uint8_t data[] = {5, 6, 7, 8};
    ASSERT_EQ(4, vlox_transport_send(&t, data, 4));
    uint8_t buf[8];
    EXPECT_EQ(4, peer.receive(buf, sizeof buf));
    EXPECT_EQ(-1, vlox_transport_send(&t, nullptr, 4));
    EXPECT_EQ(-1, vlox_transport_send(&t, data, 0));
}

struct Hub : TransportFixture {
    LoopbackEndpoint seat[4];  // seat 0 unused: the hub is seat 0
    sockaddr_in hub{};
    void SetUp() override {
        TransportFixture::SetUp();
        ASSERT_EQ(0, vlox_transport_start_lan_hub(&t, "127.0.0.1:0", kVLoxMagic, kTransportSid));
        // Read after the start, because port 0 lets the system pick the port.
        hub = socket_address(t.socket);
    }
    // Sends a HELLO from one seat's socket and has the hub receive it; learning and relaying
    // happen inside that receive. The result is the byte count the hub delivered, 18 for a HELLO,
    // and not the result of the send.
    int hello(int from, uint32_t sid = kTransportSid) {
        uint8_t d[64];
        const int n = vlox_proto_encode_hello(d, sizeof d, kVLoxMagic, sid, uint8_t(from), 4, 2);
        seat[from].send_to(hub, d, n);
        uint8_t buf[64];
        return recv(buf, sizeof buf);
    }
    // Takes one datagram off the seat's socket, waiting up to 30 ms. Expected relays have to be
    // drained this way, or a later check that a seat hears nothing would find an old one.
    bool got(int at) {
        uint8_t buf[64];
        return seat[at].receive(buf, sizeof buf, 30) > 0;
    }
};

// The seats join in the order 1, 3, 2, so each HELLO reaches just those known before it: none,
// then seat 1, then seats 1 and 3.
TEST_F(Hub, RelaysToEveryOtherKnownSeat) {
    ASSERT_EQ(18, hello(1));
    ASSERT_EQ(18, hello(3));
    EXPECT_TRUE(got(1)) << "seat 3's hello reaches seat 1";
    ASSERT_EQ(18, hello(2));
    EXPECT_TRUE(got(1));
    EXPECT_TRUE(got(3));
    EXPECT_FALSE(got(2)) << "never back to the sender";

    // DELAY_SYNC is relayed without learning: its offset 10 is no seat.
    uint8_t d[64];
    int n = vlox_proto_encode_delay_sync(d, sizeof d, kVLoxMagic, kTransportSid, 2, 500);
    seat[3].send_to(hub, d, n);
    uint8_t buf[64];
    ASSERT_EQ(n, recv(buf, sizeof buf));
    EXPECT_TRUE(got(1));
    EXPECT_TRUE(got(2));
    // The message came from seat 3's socket, so this would fail if the hub had taken that source
    // as seat 2's address.
    EXPECT_EQ(seat[2].addr.sin_port, t.seat_addr[2].sin_port) << "seat 2 keeps its address";

    // A bad checksum is delivered to the hub's session but neither learned nor relayed.
    n = vlox_proto_encode_hello(d, sizeof d, kVLoxMagic, kTransportSid, 5, 4, 2);
    // Seat 5 has not joined, so its known flag would show if the spoiled HELLO had been learned.
    d[n - 1] ^= 1;
    seat[3].send_to(hub, d, n);
    ASSERT_EQ(n, recv(buf, sizeof buf));
    EXPECT_FALSE(t.seat_known[5]);
    EXPECT_FALSE(got(1));
    // Another session id: the same.
    ASSERT_EQ(18, hello(3, kTransportSid + 1));
    EXPECT_FALSE(got(1));

    // The hub's own sends go to seats 1..7.
    ASSERT_EQ(3, vlox_transport_send(&t, d, 3));
    EXPECT_TRUE(got(1));
    EXPECT_TRUE(got(2));
    EXPECT_TRUE(got(3));
}

TEST_F(Hub, LearnsASeatsNewAddress) {
    ASSERT_EQ(18, hello(1));
    ASSERT_EQ(18, hello(2));
    LoopbackEndpoint moved;
    uint8_t d[64];
    // A READY also carries a seat. Sent from a new socket, it moves seat 2 there without another
    // HELLO.
    const int n = vlox_proto_encode_ready(d, sizeof d, kVLoxMagic, kTransportSid, 2);
    moved.send_to(hub, d, n);
    uint8_t buf[64];
    ASSERT_EQ(n, recv(buf, sizeof buf));
    EXPECT_EQ(moved.addr.sin_port, t.seat_addr[2].sin_port);
    // Relaying goes on with the same message that changed the address.
    EXPECT_TRUE(got(1));
    ASSERT_EQ(3, vlox_transport_send(&t, d, 3));
    EXPECT_TRUE(moved.receive(buf, sizeof buf, 30) > 0);
    EXPECT_FALSE(got(2)) << "the old address hears nothing more";
    EXPECT_EQ(-1, vlox_transport_send(&t, d, 0)) << "zero length";
}

}  // namespace
