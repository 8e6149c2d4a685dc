// A lobby match end to end: two players, each a program of its own
// (lobby_match_peer), meet in the stand-in service's lobby, measure each
// other in the waiting room (the member ping, and the ICE probe through
// coturn with the credentials the service hands out, relay-only as the
// lobby asks), take the launch, derive their netplay configuration by the
// launch rule and play 600 ticks of a session through the service's input
// relay, publishing the same inputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lobby_service.h"
#include "netplay/vlox_address.h"
#include "service_process.h"
#include "tests/support/free_port.h"
#include "turn_server.h"

namespace {

// One player's program and the lines it printed.
struct MatchPeer {
    ServiceProcess process;
    std::vector<std::string> lines;
    // The next line that starts with `word`, waiting up to timeout_ms; empty when none.
    std::string expect(const std::string &word, int timeout_ms = 30000) {
        std::string line;
        while (process.read_line(line, timeout_ms)) {
            lines.push_back(line);
            if (line.rfind(word + " ", 0) == 0 || line == word) return line;
            if (line.rfind("failed", 0) == 0) break;
        }
        return "";
    }
    std::string transcript() const {
        std::string all;
        for (const std::string &l : lines) all += l + "\n";
        return all;
    }
};

std::string loopback_bind() { return "127.0.0.1:" + std::to_string(psx_test::free_loopback_port(SOCK_DGRAM)); }

TEST(LobbyMatch, TwoPlayersMeetMeasureAndPlayThroughTheServiceRelay) {
    // coturn where the players' ICE probes gather (the machine's first
    // address), with the service's shared secret.
    VLoxIpv4Candidate local[8];
    ASSERT_GT(vlox_ipv4_enumerate(local, 8), 0);
    const std::string ip = local[0].address, secret = "lobby-match-secret";
    Coturn turn;
    turn.place_in("", ip);
    ASSERT_TRUE(turn.start(
        [&] {
            const uint16_t relay = std::min<uint16_t>(free_loopback_udp_port(), 65500);
            return std::vector<std::string>{"--relay-ip=" + ip, "--min-port=" + std::to_string(relay),
                                            "--max-port=" + std::to_string(relay + TurnRelay::kRelayPorts - 1),
                                            "--use-auth-secret", "--static-auth-secret=" + secret,
                                            "--realm=vlox.test", "--allow-loopback-peers"};
        },
        "Relay ports initialization done"))
        << "turnserver on " << ip;
    setenv("LOBBY_TURN_SECRET", secret.c_str(), 1);
    LobbyService service({"--turn-host", ip, "--turn-port", std::to_string(turn.port())});
    unsetenv("LOBBY_TURN_SECRET");
    ASSERT_NE(0, service.ws_port) << "the stand-in lobby service did not start";

    MatchPeer host, guest;
    ASSERT_TRUE(host.process.start({PSX_LOBBY_MATCH_PEER, "host", service.url(), "600", loopback_bind(), "force_turn"}));
    const std::string lobby = host.expect("lobby");
    ASSERT_FALSE(lobby.empty()) << host.transcript();
    ASSERT_TRUE(guest.process.start(
        {PSX_LOBBY_MATCH_PEER, "guest", service.url(), "600", loopback_bind(), "ice", lobby.substr(6)}));

    // Each measured the other, and its ICE probe went through the relay.
    for (MatchPeer *p : {&host, &guest}) {
        const std::string latency = p->expect("latency");
        ASSERT_FALSE(latency.empty()) << p->transcript() << service.log();
        EXPECT_GE(std::stoi(latency.substr(8)), 0);
        EXPECT_EQ("path relay", p->expect("path")) << p->transcript() << turn.log();
    }
    // The launch rule: the service's relay, forced, any local port.
    const std::string relay = service.relay_endpoint();
    for (MatchPeer *p : {&host, &guest}) {
        const std::string launch = p->expect("launch");
        EXPECT_EQ(0u, launch.find("launch 0.0.0.0:0 " + relay + " 1 ")) << launch << "\n" << p->transcript();
    }
    const std::string host_ticks = host.expect("ticks", 90000), guest_ticks = guest.expect("ticks", 90000);
    EXPECT_EQ(0u, host_ticks.find("ticks 600 ")) << host.transcript();
    EXPECT_EQ(host_ticks, guest_ticks) << "the same inputs published on both";
    EXPECT_EQ("done", host.expect("done"));
    EXPECT_EQ("done", guest.expect("done"));
    const std::string log = service.log();
    EXPECT_NE(std::string::npos, log.find("path_report")) << log;
}

}  // namespace
