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

#include "netplay/transport/vlox_address.h"
#include "tests/netplay/lobby_service.h"
#include "tests/netplay/nat_world.h"
#include "tests/netplay/service_process.h"
#include "tests/netplay/turn_server.h"
#include "tests/support/free_port.h"

namespace {

// One player's program and the lines it printed.
struct MatchPeer {
    ServiceProcess process;
    std::vector<std::string> lines;
    // The next line that starts with `word`, waiting up to timeout_ms; empty
    // when none. Generous: the peer gives up on its own waits (ICE's up to
    // 90 s on a loaded machine) and says so first.
    std::string expect(const std::string &word, int timeout_ms = 120000) {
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

// coturn on `ip` (inside `ns` when given) with the service's shared secret.
bool start_turn(Coturn &turn, const std::string &ns, const std::string &ip, const std::string &secret) {
    turn.place_in(ns, ip);
    std::vector<std::string> args = turn.relay_args();
    args.insert(args.end(),
                {"--use-auth-secret", "--static-auth-secret=" + secret, "--realm=vlox.test", "--allow-loopback-peers"});
    return turn.start(args, "Relay ports initialization done");
}

// The two players' programs (each run inside its namespace when given):
// the host makes the lobby relay-only for ICE; both must measure each other,
// see their ICE probe take the relay, launch through the service's relay and
// publish the same 600 ticks. The host's output goes to host_log.
void play_match(LobbyService &service, Coturn &turn, const std::string ns[2], const std::string bind[2],
                std::string *host_log) {
    MatchPeer host, guest;
    MatchPeer *peers[2] = {&host, &guest};
    const auto argv = [&](int i, std::vector<std::string> args) {
        args.insert(args.begin(), PSX_LOBBY_MATCH_PEER);
        if (!ns[i].empty()) args.insert(args.begin(), {"/usr/sbin/ip", "netns", "exec", ns[i]});
        return args;
    };
    ASSERT_TRUE(host.process.start(argv(0, {"host", service.url(), "600", bind[0], "force_turn"})));
    const std::string lobby = host.expect("lobby");
    ASSERT_FALSE(lobby.empty()) << host.transcript() << service.log();
    ASSERT_TRUE(guest.process.start(argv(1, {"guest", service.url(), "600", bind[1], "ice", lobby.substr(6)})));

    // Each measured the other, and its ICE probe went through the relay.
    for (MatchPeer *p : peers) {
        const std::string latency = p->expect("latency");
        ASSERT_FALSE(latency.empty()) << p->transcript() << service.log();
        EXPECT_GE(std::stoi(latency.substr(8)), 0);
        EXPECT_EQ("path relay", p->expect("path")) << p->transcript() << turn.log();
    }
    // The launch rule: the service's relay, forced, any local port.
    for (MatchPeer *p : peers) {
        const std::string launch = p->expect("launch");
        EXPECT_EQ(0u, launch.find("launch 0.0.0.0:0 " + service.relay_endpoint() + " 1 ")) << launch << "\n"
                                                                                           << p->transcript();
    }
    // The peers say how far they got every 100 ticks: each wait covers only
    // the next line, however slowly a loaded machine plays the match.
    const std::string host_ticks = host.expect("ticks", 90000), guest_ticks = guest.expect("ticks", 90000);
    EXPECT_EQ(0u, host_ticks.find("ticks 600 ")) << host.transcript();
    EXPECT_EQ(host_ticks, guest_ticks) << "the same inputs published on both";
    EXPECT_EQ("done", host.expect("done"));
    EXPECT_EQ("done", guest.expect("done"));
    *host_log = host.transcript();
    const std::string log = service.log();
    EXPECT_NE(std::string::npos, log.find("path_report")) << log;
}

const char *const kSecret = "lobby-match-secret";

TEST(LobbyMatch, TwoPlayersMeetMeasureAndPlayThroughTheServiceRelay) {
    // coturn where the players' ICE probes gather (the machine's first address).
    VLoxIpv4Candidate local[8];
    ASSERT_GT(vlox_ipv4_enumerate(local, 8), 0);
    const std::string ip = local[0].address;
    Coturn turn;
    ASSERT_TRUE(start_turn(turn, "", ip, kSecret)) << "turnserver on " << ip;
    setenv("LOBBY_TURN_SECRET", kSecret, 1);
    LobbyService service({"--turn-host", ip, "--turn-port", std::to_string(turn.port())});
    unsetenv("LOBBY_TURN_SECRET");
    ASSERT_NE(0, service.ws_port) << "the stand-in lobby service did not start";
    const std::string ns[2] = {"", ""}, bind[2] = {loopback_bind(), loopback_bind()};
    std::string host_log;
    play_match(service, turn, ns, bind, &host_log);
}

// The same match with each player behind a NAT router of its own and the
// service and coturn on the public network: the host advertises the
// endpoint STUN found, and everything reaches the other side through the
// routers.
TEST(LobbyMatch, PlayersBehindNatRoutersPlayThroughTheServiceRelay) {
    const std::string missing = TestNetns::missing_right();
    if (!missing.empty()) GTEST_SKIP() << missing;
    NatWorld world;
    ASSERT_EQ("", world.build(false)) << "building the NAT namespaces";
    Coturn turn;
    ASSERT_TRUE(start_turn(turn, world.pub, NatWorld::kPublicIp, kSecret));
    setenv("LOBBY_TURN_SECRET", kSecret, 1);
    LobbyService service({"--turn-host", NatWorld::kPublicIp, "--turn-port", std::to_string(turn.port())}, world.pub,
                         NatWorld::kPublicIp);
    unsetenv("LOBBY_TURN_SECRET");
    ASSERT_NE(0, service.ws_port) << "the stand-in lobby service did not start in the public namespace";
    const std::string bind[2] = {"0.0.0.0:7777", "0.0.0.0:7778"};
    std::string host_log;
    play_match(service, turn, world.player, bind, &host_log);
    EXPECT_NE(std::string::npos, host_log.find("psx_lobby: advertised host_endpoint=198.51.100.2:7777"))
        << "the endpoint STUN found through the host's router\n"
        << host_log;
}

}  // namespace
