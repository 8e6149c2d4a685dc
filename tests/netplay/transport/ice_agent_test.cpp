// The ICE agent on libnice: the description stripping and candidate address
// tables, two agents in one process with their signals handed across
// (host to host, and relay-only through coturn's turnserver), deferred
// gathering, the receive ring, the relay fallback and a peer's rebuild.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "netplay/transport/vlox_ice_agent.h"
#include "netplay/transport/vlox_platform.h"
#include "platform/psx_child_process.h"
#include "tests/netplay/ice_signals.h"
#include "tests/netplay/turn_server.h"

namespace {

// Works up from the agent's text helpers to live connections between two agents. Each agent's
// callback records its signals and pushes them into the other agent, so starting the controlling
// side sets off the whole negotiation. Both agents are created before gathering starts, because a
// signal without a receiving agent is dropped, and waiting is done in a loop that polls both. The
// relay tests start a TURN server first, since its port goes into the agents' configuration. The
// fixture destroys whatever agents a test leaves behind.
TEST(IceStrip, KeepsRelayLinesOnly) {
    // Lines that are not candidates pass through, with CR LF turned into LF and a missing final LF
    // added. A candidate is recognised without "a=" and after leading spaces too, and empty lines
    // stay.
    struct Case {
        const char *in;
        int result;
        const char *out;
    } cases[] = {
        {"a=ice-ufrag:u\r\na=ice-pwd:p\r\na=candidate:1 1 UDP 2 10.0.0.1 5000 typ host\r\n"
         "a=candidate:2 1 UDP 1 198.51.100.2 6000 typ srflx raddr 10.0.0.1 rport 5000\r\n",
         0, "a=ice-ufrag:u\na=ice-pwd:p\n"},
        {"a=candidate:1 1 UDP 2 10.0.0.1 5000 typ host\na=candidate:3 1 UDP 0 203.0.113.9 7000 typ relay raddr "
         "0.0.0.0 rport 0\n",
         0, "a=candidate:3 1 UDP 0 203.0.113.9 7000 typ relay raddr 0.0.0.0 rport 0\n"},
        {"  candidate:1 1 UDP 2 10.0.0.1 5000 typ host\n\nx\r\n", 0, "\nx\n"},
        {"no line end", 0, "no line end\n"},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        char out[4096];
        EXPECT_EQ(c.result, vlox_ice_sdp_strip_non_relay(c.in, out, sizeof out)) << c.in;
        EXPECT_STREQ(c.out, out) << c.in;
    }
    // 4,095 characters, a LF and the terminator need 4,097 bytes. One character fewer needs
    // exactly 4,096, which is why the shortened string below succeeds.
    const std::string big(4095, 'x');
    char out[4096];
    EXPECT_EQ(-1, vlox_ice_sdp_strip_non_relay(big.c_str(), out, sizeof out)) << "4,095 bytes and a LF do not fit";
    EXPECT_EQ(0, vlox_ice_sdp_strip_non_relay(big.substr(1).c_str(), out, sizeof out));
}

TEST(IceCandidate, AddressClass) {
    struct Case {
        const char *line;
        int cls;  // 0 neither, 1 private, 2 public
    } cases[] = {
        {"a=candidate:1 1 UDP 2130706431 192.168.1.20 5000 typ host", 1},
        {"candidate:1 1 UDP 2130706431 198.51.100.20 5000 typ host", 2},
        {"a=candidate:1 1 UDP 2130706431 peer.example 5000 typ host", 0},
        {"a=candidate:1 1 UDP 2130706431 fe80::1 5000 typ host", 0},
        {"a=candidate:1 1 UDP 2130706431 172.31.0.1 5000 typ host", 1},
        {"a=candidate:1 1 UDP 2130706431 172.32.0.1 5000 typ host", 2},
        {"a=candidate:1 1 UDP 2130706431 127.0.0.1 5000 typ host", 1},
        {"a=candidate:1 1 UDP 2130706431 169.254.3.3 5000 typ host", 1},
        {"a=candidate:1 1 UDP 2130706431 10.0.0.256 5000 typ host", 0},
        {"a=candidate:1 1 UDP", 0},
    };
    // Loopback and 169.254 count as private. Whatever is not a dotted IPv4 address gives 0: a host
    // name, IPv6, an octet of 256, or a line that ends before its address.
    for (const Case &c : cases) EXPECT_EQ(c.cls, vlox_ice_candidate_address_class(c.line)) << c.line;
    EXPECT_STREQ("completed", vlox_ice_state_name(VLOX_ICE_COMPLETED));
    // A number without a state still gives printable text.
    EXPECT_STREQ("unknown", vlox_ice_state_name(6));
}

// Two agents whose signals are handed across directly, as the lobby would:
// a peer's local description and candidates become remote ones.
struct IcePair : ::testing::Test {
    struct Side {
        explicit Side(IcePair *p) : pair(p) {}
        // Lets the static callback get from its own side to the other one and to the forward
        // switch.
        IcePair *pair;
        VLoxIceAgent *agent = nullptr;
        // Signals in the order the agent emitted them, kept even when forwarding is off.
        std::vector<VLoxIceSignal> emitted;
    };
    Side a{this}, b{this};
    // Switched off by a test that plays the peer itself and pushes signals by hand.
    bool forward = true;

    // A push can make the other agent emit at once, which enters this function again for the
    // opposite side before the outer call returns.
    static void on_signal(const VLoxIceSignal *s, void *user) {
        auto *side = static_cast<Side *>(user);
        // Recorded before forwarding, so the list stays in order even if the exchange leads back
        // to this side.
        side->emitted.push_back(*s);
        if (!side->pair->forward) return;
        Side &other = side == &side->pair->a ? side->pair->b : side->pair->a;
        const VLoxIceSignal peer = as_remote_signal(*s);
        // With no agent on the other side the signal is dropped, not kept for later.
        if (other.agent) vlox_ice_agent_push_signal(other.agent, &peer);
    }
    // Overwrites side.agent without destroying the old one, so making a second agent on a side
    // needs a destroy first. The side's address becomes the callback's user pointer and has to
    // stay valid while the agent lives.
    VLoxIceAgent *make(Side &side, VLoxIceConfig config) {
        side.agent = vlox_ice_agent_create(&config, on_signal, &side);
        return side.agent;
    }
    // Also runs after a failed ASSERT. A side that was never made, or was destroyed and reset,
    // passes null.
    void TearDown() override {
        vlox_ice_agent_destroy(a.agent);
        vlox_ice_agent_destroy(b.agent);
    }
    // The timeout adds up the sleeps, not elapsed time: 8000 means 1,600 rounds of 5 ms, plus
    // whatever the polls and the condition take. The condition is tested after both polls, so it
    // sees their effects.
    bool pump_until(const std::function<bool()> &cond, int timeout_ms = 8000) {
        for (int waited = 0; waited < timeout_ms; waited += 5) {
            vlox_ice_agent_poll(a.agent);
            vlox_ice_agent_poll(b.agent);
            if (cond()) return true;
            vlox_os_sleep_micros(5000);
        }
        return false;
    }
    bool both_connected() {
        return pump_until([&] {
            const uint32_t sa = vlox_ice_agent_state(a.agent), sb = vlox_ice_agent_state(b.agent);
            // An agent may already have moved on from connected to completed, so either state
            // counts, but both sides must qualify in the same round.
            return (sa == VLOX_ICE_CONNECTED || sa == VLOX_ICE_COMPLETED) &&
                   (sb == VLOX_ICE_CONNECTED || sb == VLOX_ICE_COMPLETED);
        });
    }
    // Sends from one side and waits for it on the other.
    std::string exchange(VLoxIceAgent *from, VLoxIceAgent *to, const std::string &text) {
        // Failures come back as text, so the caller's EXPECT_EQ shows which step went wrong.
        if (vlox_ice_agent_send(from, reinterpret_cast<const uint8_t *>(text.data()), int(text.size())) !=
            int(text.size()))
            return "send failed";
        uint8_t buf[2048];
        uint64_t n = 0;
        // Receiving is the condition itself, and its first success ends the loop. It takes
        // whatever is queued first, so earlier datagrams must have been read before.
        if (!pump_until([&] { return vlox_ice_agent_recv(to, buf, sizeof buf, &n) == 0; }, 3000)) return "nothing";
        return std::string(reinterpret_cast<char *>(buf), size_t(n));
    }
    // The selected path's name once ICE names one.
    std::string selected_path(VLoxIceAgent *agent) {
        char path[16] = "unknown";
        // The outcome is ignored on purpose: after a timeout the path is still "unknown", which
        // fails the caller's comparison.
        pump_until([&] {
            vlox_ice_agent_selected_info(agent, path, sizeof path, nullptr, 0, nullptr, 0);
            return std::strcmp(path, "unknown") != 0;
        });
        return path;
    }
    static VLoxIceConfig loopback(uint8_t controlling) {
        // Zeroed, so there is no TURN server and no forced relay unless a test adds them.
        VLoxIceConfig c{};
        c.bind_addr = "127.0.0.1";
        c.controlling = controlling;
        return c;
    }
};

TEST_F(IcePair, HostToHostOverLoopback) {
    ASSERT_NE(nullptr, make(a, loopback(1)));
    ASSERT_NE(nullptr, make(b, loopback(0)));
    uint8_t one = 1;
    EXPECT_EQ(-1, vlox_ice_agent_send(a.agent, &one, 1)) << "nothing connected yet";
    ASSERT_EQ(0, vlox_ice_agent_start_gathering(b.agent));
    EXPECT_TRUE(b.emitted.empty()) << "not controlling: it waits for the peer's description";
    // Delivers the description to b through on_signal, which ends b's wait. The checks below come
    // before any poll, so the description has to be emitted inside this call.
    ASSERT_EQ(0, vlox_ice_agent_start_gathering(a.agent));
    ASSERT_FALSE(a.emitted.empty());
    EXPECT_EQ(VLOX_SIG_LOCAL_DESCRIPTION, a.emitted[0].kind);
    EXPECT_EQ(0, std::strncmp(a.emitted[0].text, "a=ice-ufrag:", 12));
    ASSERT_TRUE(both_connected());
    EXPECT_EQ("ping from a", exchange(a.agent, b.agent, "ping from a"));
    EXPECT_EQ("pong from b", exchange(b.agent, a.agent, "pong from b"));
    char path[16], local[64], remote[64];
    ASSERT_TRUE(pump_until([&] {
        vlox_ice_agent_selected_info(a.agent, path, sizeof path, local, sizeof local, remote, sizeof remote);
        return std::strcmp(path, "unknown") != 0;
    }));
    EXPECT_STREQ("host", path);
    EXPECT_EQ(0, std::strncmp(local, "127.0.0.1:", 10)) << local;
    EXPECT_EQ(0, std::strncmp(remote, "127.0.0.1:", 10)) << remote;
    EXPECT_EQ(1, vlox_ice_agent_remote_only_private(b.agent)) << "only loopback candidates came";
    EXPECT_EQ(-1, vlox_ice_agent_restart_force_relay(a.agent)) << "no TURN server";
    // The refused restart must not have switched the agent to relay-only.
    EXPECT_EQ(0, vlox_ice_agent_is_force_relay(a.agent));
}

// An agent torn down in a child that fork made after the GLib thread
// started (the thread did not come along) returns at once instead of waiting
// for that thread for ever.
TEST_F(IcePair, TheTeardownInAForkedChildIsBounded) {
    ASSERT_NE(nullptr, make(a, loopback(1)));
    ASSERT_EQ(0, vlox_ice_agent_start_gathering(a.agent));
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Destroys only the child's copy; the parent's agent lives on until TearDown.
        vlox_ice_agent_destroy(a.agent);
        // Leaves without running the parent's exit handlers or the rest of the tests. The code 7
        // tells a finished teardown from an ordinary exit with 0 or 1.
        _exit(7);
    }
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < 10000 && done == 0; waited += 10) {
        // With WNOHANG the result is 0 while the child still runs, so the loop gives it 1,000
        // rounds of 10 ms.
        done = waitpid(child, &status, WNOHANG);
        if (done == 0) usleep(10000);
    }
    // A stuck child is killed and reaped, but done stays 0, so the check below still fails.
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_EQ(child, done) << "the child's teardown waited for a thread it does not have";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST_F(IcePair, TheReceiveRingKeepsTheNewest64) {
    ASSERT_NE(nullptr, make(a, loopback(1)));
    ASSERT_NE(nullptr, make(b, loopback(0)));
    ASSERT_EQ(0, vlox_ice_agent_start_gathering(a.agent));
    ASSERT_TRUE(both_connected());
    // One more than the ring holds: "datagram 0" has to make way, leaving 1 to 64.
    for (int i = 0; i < 65; i++) {
        const std::string text = "datagram " + std::to_string(i);
        ASSERT_EQ(int(text.size()),
                  vlox_ice_agent_send(a.agent, reinterpret_cast<const uint8_t *>(text.data()), int(text.size())));
        vlox_os_sleep_micros(1000);
    }
    // Nothing is read until the datagrams have had time to land, because an early read would free
    // a slot and spoil the count. No poll is made here either.
    vlox_os_sleep_micros(200000);
    uint8_t buf[64];
    uint64_t n = 0;
    ASSERT_EQ(0, vlox_ice_agent_recv(b.agent, buf, 4, &n));
    EXPECT_EQ(4u, n) << "cut to the buffer";
    EXPECT_EQ("data", std::string(reinterpret_cast<char *>(buf), 4));
    // Starts at 1 for the datagram cut to 4 bytes above. Its remainder is discarded, not returned
    // by the next call, or the total would exceed 64.
    int count = 1;
    std::string last;
    while (vlox_ice_agent_recv(b.agent, buf, sizeof buf, &n) == 0) {
        last.assign(reinterpret_cast<char *>(buf), size_t(n));
        count++;
    }
    EXPECT_EQ(64, count);
    EXPECT_EQ("datagram 64", last);
    EXPECT_EQ(-1, vlox_ice_agent_recv(b.agent, buf, sizeof buf, &n));
    EXPECT_EQ(0u, n);
}

TEST_F(IcePair, DeferredGatheringAndRemoteCandidates) {
    forward = false;
    ASSERT_NE(nullptr, make(b, loopback(0)));
    ASSERT_EQ(0, vlox_ice_agent_start_gathering(b.agent));
    vlox_ice_agent_poll(b.agent);
    EXPECT_TRUE(b.emitted.empty());
    VLoxIceSignal s{};
    // Gathering was held back so far; this signal releases it without any remote description, and
    // the local description must be out before the next poll.
    s.kind = VLOX_SIG_CONTROLLING;
    s.flag = 1;
    vlox_ice_agent_push_signal(b.agent, &s);
    ASSERT_FALSE(b.emitted.empty());
    EXPECT_EQ(VLOX_SIG_LOCAL_DESCRIPTION, b.emitted[0].kind);
    EXPECT_EQ(-1, vlox_ice_agent_send(b.agent, reinterpret_cast<const uint8_t *>("x"), 1)) << "gathering";
    EXPECT_TRUE(pump_until([&] {
        for (const auto &e : b.emitted)
            if (e.kind == VLOX_SIG_GATHERING_DONE) return true;
        return false;
    }));

    // Remote candidates: counted by the address of their fifth field;
    // malformed or over-long lines are dropped without touching the agent.
    s = {};
    s.kind = VLOX_SIG_REMOTE_DESCRIPTION;
    std::snprintf(s.text, sizeof s.text, "a=ice-ufrag:abcd\na=ice-pwd:0123456789abcdefghijkl\n");
    vlox_ice_agent_push_signal(b.agent, &s);
    struct Row {
        const char *line;
        // The answer after this row and all rows before it.
        int only_private_after;
    } rows[] = {
        {"a=candidate:1 1 UDP 2130706431 192.168.1.20 5000 typ host", 1},
        {"a=candidate:2 1 UDP 2130706431 not a candidate", 1},
        {"a=candidate:3 1 UDP 2130706431 198.51.100.20 5000 typ host", 0},
    };
    // All rows go to the same agent, so their order matters: a private address gives 1, the
    // malformed line, whose fifth field is "not", leaves it at 1, and the public address turns it
    // to 0.
    for (const Row &r : rows) {
        s = {};
        s.kind = VLOX_SIG_REMOTE_CANDIDATE;
        std::snprintf(s.text, sizeof s.text, "%s", r.line);
        vlox_ice_agent_push_signal(b.agent, &s);
        EXPECT_EQ(r.only_private_after, vlox_ice_agent_remote_only_private(b.agent)) << r.line;
    }
    s = {};
    s.kind = VLOX_SIG_REMOTE_CANDIDATE;
    std::memset(s.text, 'a', sizeof s.text);  // no terminator: bounded by the record
    vlox_ice_agent_push_signal(b.agent, &s);
    EXPECT_EQ(0, vlox_ice_agent_remote_only_private(b.agent));
}

// An agent on loopback that uses coturn there as its TURN server.
VLoxIceConfig turn_config(const TurnRelay &turn, uint8_t controlling, uint8_t force_relay) {
    VLoxIceConfig c = IcePair::loopback(controlling);
    c.turn_host = "127.0.0.1";
    c.turn_port = turn.port();
    c.turn_user = TurnRelay::kUser;
    c.turn_pass = TurnRelay::kPassword;
    // With 1 the agent uses the relay from the start; with 0 it may connect directly and fall back
    // later.
    c.force_relay = force_relay;
    return c;
}

TEST_F(IcePair, RelayOnlyThroughTurnserver) {
    TurnRelay turn;
    ASSERT_TRUE(turn.start()) << "turnserver (" PSX_TURNSERVER ") did not start";
    testing::internal::CaptureStderr();
    ASSERT_NE(nullptr, make(a, turn_config(turn, 1, 1)));
    ASSERT_NE(nullptr, make(b, turn_config(turn, 0, 1)));
    ASSERT_EQ(0, vlox_ice_agent_start_gathering(a.agent));
    // Kept in a variable so that the captured log can be fetched first and shown if the connection
    // failed.
    const bool connected = both_connected();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(connected) << log;
    EXPECT_NE(std::string::npos, log.find("vlox_ice: force_relay — strip non-relay"));
    // Looks at what was signalled, not only at the path chosen: a single host candidate would let
    // the two meet directly on loopback.
    for (const auto *side : {&a, &b})
        for (const VLoxIceSignal &s : side->emitted)
            if (s.kind == VLOX_SIG_LOCAL_CANDIDATE) {
                EXPECT_NE(nullptr, std::strstr(s.text, " typ relay")) << s.text;
            }
    EXPECT_EQ("through the relay", exchange(a.agent, b.agent, "through the relay"));
    EXPECT_EQ("relay", selected_path(b.agent));
}

// A destroyed agent gives its allocation back rather than leaving its relay
// port taken for the allocation's lifetime (ten minutes): once the server
// has given out all its relay ports to agents that are gone, a new agent
// gets one again as soon as the server has cleared them (seconds).
TEST_F(IcePair, DestroyedAgentsGiveTheirRelayPortsBack) {
    TurnRelay turn;
    ASSERT_TRUE(turn.start());
    testing::internal::CaptureStderr();
    const auto relay_candidate_once = [&] {
        // A gathering-done signal left from the previous round would end the wait below at once.
        a.emitted.clear();
        if (!make(a, turn_config(turn, 1, 1)) || vlox_ice_agent_start_gathering(a.agent) != 0) return false;
        pump_until([&] {
            return std::any_of(a.emitted.begin(), a.emitted.end(),
                               [](const VLoxIceSignal &s) { return s.kind == VLOX_SIG_GATHERING_DONE; });
        });
        const bool relayed = std::any_of(a.emitted.begin(), a.emitted.end(), [](const VLoxIceSignal &s) {
            return s.kind == VLOX_SIG_LOCAL_CANDIDATE && std::strstr(s.text, " typ relay");
        });
        vlox_ice_agent_destroy(a.agent);
        // TearDown and later polls use this pointer, so it must not keep pointing at the destroyed
        // agent.
        a.agent = nullptr;
        return relayed;
    };
    // More agents than relay ports, one after another; each may wait (a
    // loaded machine, the server clearing what was given back), but none
    // for the ten minutes a kept allocation would hold its port.
    for (int i = 0; i < TurnRelay::kRelayPorts + 4; i++) {
        bool relayed = false;
        // Up to 60 attempts. The limit counts only the pauses, not the time each attempt spends
        // gathering.
        for (int waited = 0; waited < 30000 && !relayed; waited += 500) {
            relayed = relay_candidate_once();
            if (!relayed) vlox_os_sleep_micros(500000);
        }
        ASSERT_TRUE(relayed) << "agent " << i << ": no relay port came back";
    }
    // Ends the capture; its text is not needed.
    testing::internal::GetCapturedStderr();
}

TEST_F(IcePair, RelayFallbackOnceAndThePeerAdoptsIt) {
    TurnRelay turn;
    ASSERT_TRUE(turn.start());
    testing::internal::CaptureStderr();
    ASSERT_NE(nullptr, make(a, turn_config(turn, 1, 0)));
    ASSERT_NE(nullptr, make(b, turn_config(turn, 0, 0)));
    ASSERT_EQ(0, vlox_ice_agent_start_gathering(a.agent));
    ASSERT_TRUE(both_connected());
    // Accepted because the configuration names a TURN server; the same call on a plain loopback
    // agent returns -1.
    ASSERT_EQ(0, vlox_ice_agent_restart_force_relay(a.agent));
    EXPECT_EQ(1, vlox_ice_agent_relay_fallback_done(a.agent));
    EXPECT_EQ(-1, vlox_ice_agent_restart_force_relay(a.agent)) << "only once";
    // The controlling side signalled a new description: the peer rebuilt
    // itself relay-only too, and the two connect again through the relay.
    EXPECT_EQ(1, vlox_ice_agent_relay_fallback_done(b.agent));
    // Checked without a poll in between: a's new description reaches b inside the restart call.
    EXPECT_EQ(1, vlox_ice_agent_is_force_relay(b.agent));
    const bool connected = both_connected();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(connected) << log;
    EXPECT_NE(std::string::npos, log.find("vlox_ice: auto TURN fallback"));
    EXPECT_NE(std::string::npos, log.find("vlox_ice: peer ICE restart — adopting force_relay"));
    // Sent from b, the side that rebuilt itself, while the path is then read from a, so both ends
    // are covered.
    EXPECT_EQ("after the fallback", exchange(b.agent, a.agent, "after the fallback"));
    EXPECT_EQ("relay", selected_path(a.agent));
}

}  // namespace

namespace {

// The relay the ICE tests use, checked by coturn's own client: an allocation
// with the test user relays datagrams, one with a wrong password is refused.
TEST(TurnRelayCheck, TurnutilsUclientRelaysThroughIt) {
    TurnRelay turn;
    ASSERT_TRUE(turn.start());
    // The client is expected in the same directory as the turnserver program.
    const std::string uclient = std::filesystem::path(PSX_TURNSERVER).parent_path() / "turnutils_uclient";
    PsxChildLimits limits;
    limits.time_limit_ms = 30000;
    // The wrong password matters as much as the right one: a server that asked for no credentials
    // would pass the first run alone.
    for (const auto &[password, ok] : {std::pair{"secret", true}, std::pair{"wrong", false}}) {
        const PsxChildResult r =
            psx_run_child({uclient, "-u", "player", "-w", password, "-p", std::to_string(turn.port()), "-y", "-c", "-n",
                           "3", "-m", "1", "-e", "127.0.0.1", "127.0.0.1"},
                          limits);
        // Asserted apart from the exit code, so that a client that could not be started is not
        // mistaken for a refused password.
        ASSERT_TRUE(r.started) << uclient;
        EXPECT_EQ(ok, r.exit_code == 0) << password << ": exit " << r.exit_code << " signal " << r.signal << " "
                                        << r.stderr_tail;
    }
}

}  // namespace
