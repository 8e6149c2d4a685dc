// Round-trip probes: the UDP probe's PING and PONG over loopback (echo, clamp,
// a listener that learns its peer, one measurement per pump), and the ICE
// probe (its relay restart with and without TURN, and the size limit of its
// datagrams against a plain agent).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "netplay/transport/vlox_ice_rtt.h"
#include "netplay/transport/vlox_platform.h"
#include "netplay/transport/vlox_rtt_probe.h"
#include "tests/netplay/ice_signals.h"
#include "tests/netplay/loopback.h"
#include "tests/netplay/turn_server.h"

namespace {

// Drives the UDP and ICE probes through real sockets on 127.0.0.1. In the UDP tests the fixture's
// raw endpoint, or a second probe, plays the far side. A step sends, sleeps until the datagram can
// have arrived, and then pumps, because a probe reads and answers only when it is pumped.
// ProbePeer does the same for ICE by handing each side's signals to the other. Tests that need
// exact times replace the process-wide monotonic source with a fixture's clock, and TearDown
// removes it again.
std::string endpoint_of(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

struct UdpProbe : ::testing::Test {
    VLoxRttProbe *probe = nullptr;
    uint16_t port = 0;
    LoopbackEndpoint raw;
    // Static because the clock hook is a plain function. The value survives from one test to the
    // next, so a test sets it before it installs the clock.
    static uint64_t now_ms;
    static uint64_t clock(void *) { return now_ms; }

    void SetUp() override {
        port = free_loopback_udp_port();
        ASSERT_EQ(0, vlox_rtt_probe_open(&probe, endpoint_of(port).c_str()));
    }
    // Runs after a failed ASSERT too, so neither an open probe nor a frozen clock reaches the next
    // test.
    void TearDown() override {
        vlox_rtt_probe_close(&probe);
        vlox_os_set_monotonic_source(nullptr, nullptr);
    }
    // The 20 ms sleep gives the datagram time to reach the probe's socket; a pump made too early
    // would find nothing and the test would fail by chance.
    void send_raw(const std::string &text) {
        sockaddr_in to{};
        vlox_os_resolve_sockaddr("127.0.0.1", port, &to);
        raw.send_to(to, reinterpret_cast<const uint8_t *>(text.data()), int(text.size()));
        vlox_os_sleep_micros(20000);
    }
    // A failed receive becomes "none", which keeps silence distinct from an empty datagram,
    // returned as an empty string.
    std::string raw_reply() {
        uint8_t buf[512];
        const int n = raw.receive(buf, sizeof buf);
        return n < 0 ? "none" : std::string(reinterpret_cast<char *>(buf), size_t(n));
    }
};
uint64_t UdpProbe::now_ms = 0;

TEST_F(UdpProbe, PingsAreAnsweredWithTheirStamp) {
    EXPECT_EQ(0, vlox_rtt_probe_peer_known(probe));
    send_raw("VLOXDJ1\nPING\n");
    // A value no measurement gives. It is still there at the end of the unsolicited traffic, which
    // shows that answering PINGs and dropping foreign datagrams leave the output alone.
    int32_t rtt = -7;
    EXPECT_EQ(0, vlox_rtt_probe_pump(probe, &rtt));
    EXPECT_EQ("VLOXDJ1\nPONG\n0\n", raw_reply()) << "no third line: 0";
    EXPECT_EQ(1, vlox_rtt_probe_peer_known(probe)) << "the first PING's source became the peer";
    // CRLF line ends are accepted, but the answer comes back with bare LF.
    send_raw("VLOXDJ1\r\nPING\r\n1234\r\n");
    vlox_rtt_probe_pump(probe, &rtt);
    EXPECT_EQ("VLOXDJ1\nPONG\n1234\n", raw_reply());
    send_raw("VLOXDJ1\nPING\n" + std::string(241, '9') + "\n");
    vlox_rtt_probe_pump(probe, &rtt);
    EXPECT_EQ("none", raw_reply()) << "an echo over 240 characters is not sent";
    // In turn: another header, a header with no message type, an empty datagram and an unknown
    // type. The pump has to get past them all without an answer or a measurement.
    for (const char *foreign : {"VLOXDJ2\nPING\n1\n", "VLOXDJ1", "", "VLOXDJ1\nHELLO\n1\n"}) send_raw(foreign);
    EXPECT_EQ(0, vlox_rtt_probe_pump(probe, &rtt));
    EXPECT_EQ("none", raw_reply());
    EXPECT_EQ(-7, rtt);
    // The learned peer gets our own PINGs.
    uint64_t stamp = 0;
    // The call reports the stamp it put into the datagram, so the text can be compared exactly
    // although the clock is real here.
    ASSERT_EQ(0, vlox_rtt_probe_ping_ts(probe, &stamp));
    EXPECT_EQ("VLOXDJ1\nPING\n" + std::to_string(stamp) + "\n", raw_reply());
}

TEST_F(UdpProbe, PongsMeasureOnePerPumpClampedAndNeverFromTheFuture) {
    now_ms = 100000;
    vlox_os_set_monotonic_source(clock, nullptr);
    // All four wait in the socket before the first pump. With the clock at 100000 their ages are
    // 70000 ms, 50 ms, 500 ms in the future, and none at all for the text that is no number.
    send_raw("VLOXDJ1\nPONG\n30000\n");
    send_raw("VLOXDJ1\nPONG\n99950\n");
    send_raw("VLOXDJ1\nPONG\n100500\n");
    send_raw("VLOXDJ1\nPONG\nx\n");
    int32_t rtt = -1;
    uint64_t echo = 0;
    EXPECT_EQ(1, vlox_rtt_probe_pump_ex(probe, &rtt, &echo));
    EXPECT_EQ(60000, rtt) << "70,000 ms ago is clamped";
    EXPECT_EQ(30000u, echo);
    EXPECT_EQ(1, vlox_rtt_probe_pump(probe, &rtt)) << "the second PONG waited for the next pump";
    EXPECT_EQ(50, rtt);
    // Reset so that the check below shows a rejected PONG leaves the output unwritten. The echo is
    // different: the future stamp is still reported there, although the pump returns 0.
    rtt = -1;
    EXPECT_EQ(0, vlox_rtt_probe_pump_ex(probe, &rtt, &echo)) << "a future stamp and a non-number";
    EXPECT_EQ(-1, rtt);
    EXPECT_EQ(100500u, echo);
}

TEST_F(UdpProbe, TwoProbesMeasureEachOther) {
    VLoxRttProbe *other = nullptr;
    // Opened without a listening address, so this probe has to be told its peer, while the
    // fixture's probe learns its own from the first PING.
    ASSERT_EQ(0, vlox_rtt_probe_open(&other, nullptr));
    ASSERT_EQ(0, vlox_rtt_probe_set_peer(other, endpoint_of(port).c_str()));
    ASSERT_EQ(0, vlox_rtt_probe_ping(other));
    int32_t rtt = -1;
    vlox_os_sleep_micros(20000);
    // This pump answers the PING and returns 0, since only a PONG gives a measurement. The PONG is
    // then read by the other probe's pump, which returns 1.
    EXPECT_EQ(0, vlox_rtt_probe_pump(probe, &rtt));
    vlox_os_sleep_micros(20000);
    EXPECT_EQ(1, vlox_rtt_probe_pump(other, &rtt));
    EXPECT_GE(rtt, 0);
    EXPECT_LT(rtt, 1000);
    ASSERT_EQ(0, vlox_rtt_probe_ping(probe)) << "the listener pings back the peer it learned";
    vlox_os_sleep_micros(20000);
    vlox_rtt_probe_pump(other, nullptr);
    vlox_os_sleep_micros(20000);
    EXPECT_EQ(1, vlox_rtt_probe_pump(probe, &rtt));

    // The one-shot call below blocks its caller, so the listener must be pumped from another
    // thread. The loop sleeps for at least 100 * 5 = 500 ms, which outlasts the 400 ms limit. The
    // main thread must leave this probe alone until the join.
    std::thread answer([&] {
        for (int i = 0; i < 100; i++) {
            vlox_rtt_probe_pump(probe, nullptr);
            vlox_os_sleep_micros(5000);
        }
    });
    rtt = -1;
    EXPECT_EQ(1, vlox_rtt_probe_once(endpoint_of(port).c_str(), 400, &rtt));
    answer.join();
    EXPECT_GE(rtt, 0);
    EXPECT_EQ(0, vlox_rtt_probe_once(endpoint_of(free_loopback_udp_port()).c_str(), 30, &rtt)) << "nobody answers";

    struct Case {
        const char *peer;
        int result;
    } cases[] = {{"127.0.0.1:0", -1}, {":5000", -1}, {"127.0.0.1", -1}, {"127.0.0.1:x", -1}, {"", 0}, {nullptr, 0}};
    for (const Case &c : cases) {
        // A good peer is set before each case, so the check that no peer is known shows that a
        // malformed address and an empty or null one both discard the earlier peer.
        vlox_rtt_probe_set_peer(other, endpoint_of(port).c_str());
        EXPECT_EQ(c.result, vlox_rtt_probe_set_peer(other, c.peer)) << (c.peer ? c.peer : "null");
        EXPECT_EQ(0, vlox_rtt_probe_peer_known(other)) << (c.peer ? c.peer : "null");
    }
    // The last case left this probe without a peer, so there is nowhere to send.
    EXPECT_EQ(-1, vlox_rtt_probe_ping(other));
    vlox_rtt_probe_close(&other);
    EXPECT_EQ(-1, vlox_rtt_probe_open(&other, "127.0.0.1:0"));
}

// Opens nothing in a SetUp, because each test needs its own ICE configuration. TearDown closes
// whichever probe is in the handle when the test ends.
struct IceProbe : ::testing::Test {
    static uint64_t now_ms;
    static uint64_t clock(void *) { return now_ms; }
    VLoxIceRtt *probe = nullptr;
    void TearDown() override {
        vlox_ice_rtt_close(&probe);
        vlox_os_set_monotonic_source(nullptr, nullptr);
    }
};
uint64_t IceProbe::now_ms = 0;

TEST_F(IceProbe, OneRelayRestartAfter3500MsOnlyWithTurn) {
    now_ms = 50000;
    vlox_os_set_monotonic_source(clock, nullptr);
    VLoxIceConfig plain{};
    plain.bind_addr = "127.0.0.1";
    plain.controlling = 1;
    ASSERT_EQ(0, vlox_ice_rtt_open(&probe, &plain, nullptr, nullptr));
    // Far beyond the 3500 ms mark, so the missing TURN server is the only thing that holds the
    // restart back.
    now_ms += 10000;
    vlox_ice_rtt_pump(probe);
    EXPECT_EQ(0, vlox_ice_rtt_relay_tried(probe)) << "no TURN server: never";
    vlox_ice_rtt_close(&probe);

    VLoxIceConfig with_turn = plain;
    with_turn.turn_host = "127.0.0.1";
    // A free port, where no TURN server answers. The test can therefore see that the relay is
    // tried, but not that it succeeds.
    with_turn.turn_port = free_loopback_udp_port();
    with_turn.turn_user = "u";
    with_turn.turn_pass = "p";
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, vlox_ice_rtt_open(&probe, &with_turn, nullptr, nullptr));
    // The time counts from the open: 3499 ms is one short, and the next millisecond reaches 3500.
    now_ms += 3499;
    vlox_ice_rtt_pump(probe);
    EXPECT_EQ(0, vlox_ice_rtt_relay_tried(probe));
    now_ms += 1;
    vlox_ice_rtt_pump(probe);
    EXPECT_EQ(1, vlox_ice_rtt_relay_tried(probe));
    char path[16];
    vlox_ice_rtt_selected_path(probe, path, sizeof path);
    // How far the agent has got by now depends on real time, so either state is accepted.
    EXPECT_TRUE(std::strcmp(path, "pending") == 0 || std::strcmp(path, "failed") == 0) << path;
    EXPECT_EQ(-1, vlox_ice_rtt_ms(probe));
    now_ms += 10000;
    vlox_ice_rtt_pump(probe);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(-1, vlox_ice_rtt_ms(nullptr));
    // The result is the length of the text, 4 for "none", and a null probe is a valid argument.
    EXPECT_EQ(4, vlox_ice_rtt_selected_path(nullptr, path, sizeof path));
    EXPECT_STREQ("none", path);
}

// A probe against a plain agent: its PINGs arrive, and it answers PINGs of up
// to 159 bytes only.
struct ProbePeer {
    // Null until the agent is created and again once it is destroyed; to_agent drops signals in
    // both cases.
    VLoxIceAgent *agent = nullptr;
    VLoxIceRtt *probe = nullptr;
    // Called with what the probe gathered about itself. The signal is rewritten as a remote one
    // before the agent gets it, as if it had crossed a network.
    static void to_agent(const VLoxIceSignal *s, void *user) {
        auto *self = static_cast<ProbePeer *>(user);
        const VLoxIceSignal peer = as_remote_signal(*s);
        if (self->agent) vlox_ice_agent_push_signal(self->agent, &peer);
    }
    static void to_probe(const VLoxIceSignal *s, void *user) {
        auto *self = static_cast<ProbePeer *>(user);
        const VLoxIceSignal peer = as_remote_signal(*s);
        if (self->probe) vlox_ice_rtt_push_signal(self->probe, &peer);
    }
};

TEST_F(IceProbe, MeasuresOverIceAndIgnoresLongDatagrams) {
    // The probe waits for the agent's description; the agent leads.
    ProbePeer peer;
    VLoxIceConfig c{};
    c.bind_addr = "127.0.0.1";
    ASSERT_EQ(0, vlox_ice_rtt_open(&probe, &c, ProbePeer::to_agent, &peer));
    // Must be set before the agent gathers: to_probe drops signals while this is null, and the
    // probe would wait for a description that never comes.
    peer.probe = probe;
    c.controlling = 1;
    peer.agent = vlox_ice_agent_create(&c, ProbePeer::to_probe, &peer);
    ASSERT_NE(nullptr, peer.agent);
    ASSERT_EQ(0, vlox_ice_agent_start_gathering(peer.agent));
    // Serves both sides in turn on one thread until the condition holds. The budget is in sleeps
    // of 5 ms, so 8000 means up to 1600 rounds and real time can run longer.
    auto pump = [&](int ms, const std::function<bool()> &done) {
        for (int i = 0; i < ms / 5; i++) {
            vlox_ice_rtt_pump(probe);
            vlox_ice_agent_poll(peer.agent);
            if (done()) return true;
            vlox_os_sleep_micros(5000);
        }
        return false;
    };
    uint8_t buf[512];
    uint64_t n = 0;
    std::string got;
    ASSERT_TRUE(pump(8000, [&] {
        if (vlox_ice_agent_recv(peer.agent, buf, sizeof buf, &n) != 0) return false;
        got.assign(reinterpret_cast<char *>(buf), size_t(n));
        return true;
    }));
    // A match at position 0 tests the start only, as the stamp that follows varies.
    EXPECT_EQ(0u, got.rfind("VLOXIR1\nPING\n", 0)) << got;
    char path[16];
    vlox_ice_rtt_selected_path(probe, path, sizeof path);
    EXPECT_STREQ("host", path);

    // The three lines take 18 bytes and the rest is filled with 'z', so a size of 160 adds 142 of
    // them. The stamp stays 4242 and only the length differs between the two calls.
    auto ping_of_size = [&](size_t size) {
        std::string text = "VLOXIR1\nPING\n4242\n";
        text.resize(size, 'z');
        return vlox_ice_agent_send(peer.agent, reinterpret_cast<const uint8_t *>(text.data()), int(text.size()));
    };
    // Empties the agent's queue on each round, because the probe's own PINGs arrive there as well
    // and must not be taken for the answer.
    auto pong_back = [&] {
        return pump(500, [&] {
            while (vlox_ice_agent_recv(peer.agent, buf, sizeof buf, &n) == 0)
                if (std::string(reinterpret_cast<char *>(buf), size_t(n)) == "VLOXIR1\nPONG\n4242\n") return true;
            return false;
        });
    };
    ASSERT_TRUE(pump(5000, [&] { return vlox_ice_agent_state(peer.agent) >= VLOX_ICE_CONNECTED; }));
    // The long datagram goes first and is given its full 500 ms. Both sizes carry the same stamp,
    // so a late answer to one would look like an answer to the other.
    ASSERT_EQ(160, ping_of_size(160));
    EXPECT_FALSE(pong_back()) << "a 160-byte datagram is ignored";
    ASSERT_EQ(159, ping_of_size(159));
    EXPECT_TRUE(pong_back());
    vlox_ice_agent_destroy(peer.agent);
    peer.agent = nullptr;
}

}  // namespace
