// What the lobby client measures while the player waits: the host
// advertisement (STUN tries, a loopback endpoint taken as it is, the wait
// for TURN credentials), the LAN beacon of a hosted lobby, the lobby list's
// round trips, and the ICE latency and path reports. The STUN and beacon
// cases run in network namespaces the test makes, where a STUN server can
// hold the default port and a LAN has private addresses.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/lobby/psx_lobby_internal.h"
#include "netplay/transport/vlox_lan_beacon.h"
#include "netplay/transport/vlox_platform.h"
#include "platform/host_clock.h"
#include "tests/netplay/lobby_offline.h"
#include "tests/netplay/netns.h"
#include "tests/netplay/service_process.h"
#include "tests/netplay/turn_server.h"
#include "tests/support/free_port.h"

namespace {

// fake_stun_server.py in one mode on `port` (0: a free one) of 127.0.0.1,
// optionally inside a namespace; its requests' sources.
struct FakeStun {
    ServiceProcess process;
    uint16_t port = 0;
    bool start(const char *mode, uint16_t at = 0, const std::string &ns = "") {
        std::vector<std::string> argv = {PSX_SYSTEM_PYTHON3, PSX_NETPLAY_TEST_DIR "/fake_stun_server.py", mode,
                                         std::to_string(at)};
        if (!ns.empty()) argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", ns});
        std::string line;
        if (!process.start(argv) || !process.read_line(line, 20000) || line.rfind("port ", 0) != 0) return false;
        port = uint16_t(std::atoi(line.c_str() + 5));
        return true;
    }
    std::vector<std::string> sources() {
        std::vector<std::string> out;
        for (const std::string &l : process.lines(200))
            if (l.rfind("request ", 0) == 0) out.push_back(l.substr(l.rfind(' ') + 1));
        return out;
    }
};

void give_turn_credentials(const char *stun_host, int stun_port) {
    g_lc.turn = PsxLobbyTurnCredentials{};
    g_lc.turn.valid = 1;
    std::snprintf(g_lc.turn.stun_host, sizeof g_lc.turn.stun_host, "%s", stun_host);
    g_lc.turn.stun_port = stun_port;
    std::snprintf(g_lc.turn.turn_host, sizeof g_lc.turn.turn_host, "%s", stun_host);
    g_lc.turn.turn_port = stun_port;
    std::snprintf(g_lc.turn.username, sizeof g_lc.turn.username, "u");
    std::snprintf(g_lc.turn.password, sizeof g_lc.turn.password, "p");
    g_lc.turn.lifetime_secs = 86400;
    g_lc.turn_received = lobby_wall_seconds();
}

// A steerable host clock for the advertisement's wait.
uint64_t s_now_ms = 1000;
const HostClock kSteeredClock = {[](void *) { return s_now_ms; }, [](void *) { return uint64_t(1000); },
                                 [](void *, uint32_t) {}, nullptr};

TEST_F(LobbyOffline, ALoopbackHostEndpointIsAdvertisedWithoutStunOnceTurnIsThereOrTheWaitIsOver) {
    FakeStun stun;
    ASSERT_TRUE(stun.start("good"));
    host_clock_set(&kSteeredClock);
    // The member ping binds the game's port: one of its own.
    std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "0.0.0.0:%u", psx_test::free_loopback_port(SOCK_DGRAM));
    enter("{\"op\":\"created\",\"lobby_id\":\"L\",\"host_endpoint\":\"127.0.0.1:7777\"}");
    take();
    lobby_reach_pump();
    EXPECT_TRUE(take().empty()) << "no TURN credentials yet: it waits up to 500 ms for them";
    s_now_ms += 499;
    lobby_reach_pump();
    EXPECT_TRUE(take().empty());
    give_turn_credentials("127.0.0.1", stun.port);
    testing::internal::CaptureStderr();
    lobby_reach_pump();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ("{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"127.0.0.1:7777\"}", take_one());
    EXPECT_NE(std::string::npos, log.find("psx_lobby: advertised host_endpoint=127.0.0.1:7777 (LAN via local beacon)"));
    EXPECT_TRUE(stun.sources().empty()) << "a loopback endpoint is advertised as the service gave it";
    lobby_reach_pump();
    EXPECT_TRUE(take().empty()) << "once";

    // Without credentials the wait ends after 500 ms; the endpoint goes out as it is.
    enter("{\"op\":\"created\",\"lobby_id\":\"M\",\"host_endpoint\":\"localhost:7777\"}");
    g_lc.turn = PsxLobbyTurnCredentials{};
    take();
    s_now_ms += 500;
    lobby_reach_pump();
    std::vector<std::string> sent = take();
    EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(),
                                    "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"localhost:7777\"}"));
    host_clock_set(nullptr);
}

TEST_F(LobbyOffline, TheLanBeaconIsPublishedOnlyFromAPrivateBind) {
    const struct {
        const char *bind;
        bool published;
    } binds[] = {{"0.0.0.0:7777", false},
                 {"192.168.1.10:7777", true},
                 {"10.0.0.5:0", false},
                 {"198.51.100.7:7777", false},
                 {"", false}};
    for (const auto &b : binds) {
        std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "%s", b.bind);
        testing::internal::CaptureStderr();
        enter("{\"op\":\"created\",\"lobby_id\":\"lobby-7\"}");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(b.published, lobby_lan_publisher() != nullptr) << b.bind;
        if (b.published) {
            EXPECT_NE(std::string::npos, log.find("LAN beacon publish lobby-7 \xe2\x86\x92 192.168.1.10:7777"));
        }
        psx_lobby_leave();
        lobby_reach_pump();
        EXPECT_EQ(nullptr, lobby_lan_publisher()) << "closed once out of the lobby";
    }
}

// A host on a LAN of its own (192.168.1.10, a neighbour at .20 that drops
// what it is sent), with a STUN server on its loopback at the default port
// that maps every request to a private address.
struct LobbyOnALan : LobbyOffline {
    TestNetns netns;
    std::string host_ns, other_ns;
    FakeStun stun;
    void SetUp() override {
        LobbyOffline::SetUp();
        const std::string missing = TestNetns::missing_right();
        if (!missing.empty()) GTEST_SKIP() << missing;
        host_ns = netns.add("h");
        other_ns = netns.add("o");
        ASSERT_TRUE(netns.link(host_ns, "lan", "192.168.1.10/24", other_ns, "lan", "192.168.1.20/24"));
        ASSERT_TRUE(netns.run(host_ns, {"route", "add", "default", "via", "192.168.1.20"}));
        ASSERT_TRUE(stun.start("private", kVLoxDefaultStunPort, host_ns));
        setenv("PSX_NET_STUN_HOST", "127.0.0.1", 1);
    }
    void TearDown() override {
        unsetenv("PSX_NET_STUN_HOST");
        LobbyOffline::TearDown();
    }
};

TEST_F(LobbyOnALan, FourPrivateStunResultsAdvertiseNothingAndTheBeaconCarriesTheLobby) {
    NetnsThread host(host_ns), other(other_ns);
    VLoxLanBeacon *listener = nullptr;
    ASSERT_TRUE(other.run([&] { vlox_lan_beacon_listen_open(&listener, kVLoxLanBeaconPort); }));
    ASSERT_NE(nullptr, listener);
    psx_lobby_set_game_identity("Demo", "dev");
    give_turn_credentials("127.0.0.1", kVLoxDefaultStunPort);
    std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "192.168.1.10:7777");
    testing::internal::CaptureStderr();
    host.run([&] {
        enter("{\"op\":\"created\",\"lobby_id\":\"lobby-1\"}");
        lobby_reach_pump();
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ((std::vector<std::string>{"192.168.1.10:7777", "127.0.0.1:7777", "192.168.1.10:7777", "127.0.0.1:7777"}),
              stun.sources())
        << "the game's bind, then any address on its port, twice; " << log;
    size_t retries = 0;
    for (size_t at = 0; (at = log.find("STUN mapped private 192.168.1.10:", at)) != std::string::npos; at++) retries++;
    EXPECT_EQ(4u, retries) << log;
    EXPECT_NE(
        std::string::npos,
        log.find(
            "psx_lobby: STUN advertise failed (-1) \xe2\x80\x94 keeping (none) (use LAN beacon for local list RTT)"))
        << log;
    EXPECT_TRUE(take().empty()) << "no endpoint to advertise";
    EXPECT_EQ(2, lobby_host_advertisement_state());

    // The neighbour hears the lobby's beacon: its id, the bind, the game.
    bool heard = false;
    for (int i = 0; i < 200 && !heard; i++) {
        host.run([] { lobby_reach_pump(); });
        other.run([&] { vlox_lan_beacon_listen_pump(listener); });
        for (const VLoxLanBeaconEntry &e : listener->table)
            if (!std::strcmp(e.id, "lobby-1")) {
                heard = true;
                EXPECT_STREQ("192.168.1.10:7777", e.endpoint);
                EXPECT_STREQ("Demo", e.extra);
            }
        vlox_os_sleep_micros(10000);
    }
    EXPECT_TRUE(heard);
    other.run([&] { vlox_lan_beacon_close(&listener); });
    host.run([] { psx_lobby_disconnect(); });
}

// A responder that answers the probes' PINGs on one port of the host.
struct Responder {
    int fd = -1;
    uint16_t port = 0;
    bool open() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0xC0A8010A);  // 192.168.1.10
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return false;
        port = ntohs(a.sin_port);
        return true;
    }
    // Answers every PING waiting; how many.
    int answer() {
        int n = 0;
        char buf[256];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        for (ssize_t got; (got = recvfrom(fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr *>(&from), &len)) > 0;
             len = sizeof from) {
            buf[got] = 0;
            std::string text(buf);
            const size_t ping = text.find("PING\n");
            if (ping == std::string::npos) continue;
            const std::string pong = "VLOXDJ1\nPONG\n" + text.substr(ping + 5);
            sendto(fd, pong.data(), pong.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
            n++;
        }
        return n;
    }
    ~Responder() {
        if (fd >= 0) close(fd);
    }
};

uint64_t s_vlox_ms = 50000;

TEST_F(LobbyOnALan, ListLatencyFromEachLobbysCandidates) {
    NetnsThread host(host_ns);
    Responder lan, public_side;
    ASSERT_TRUE(host.run([&] { ASSERT_TRUE(lan.open() && public_side.open()); }));
    vlox_os_set_monotonic_source([](void *) { return s_vlox_ms; }, nullptr);
    psx_lobby_set_game_identity("Demo", "dev");
    // Lobby A: an endpoint on this LAN (twice), one on another private
    // network and a public host endpoint, none answering; lobby B answers
    // on its LAN endpoint and its host endpoint.
    const std::string list =
        "{\"op\":\"lobby_list\",\"lobbies\":["
        "{\"lobby_id\":\"A\",\"game_name\":\"Demo\",\"host_endpoint\":\"198.51.100.7:7000\","
        "\"lan_endpoints\":[\"10.5.5.5:7000\",\"192.168.1.30:7000\",\"192.168.1.30:7000\"]},"
        "{\"lobby_id\":\"B\",\"game_name\":\"Demo\",\"host_endpoint\":\"192.168.1.10:" +
        std::to_string(public_side.port) + "\",\"lan_endpoints\":[\"192.168.1.10:" + std::to_string(lan.port) +
        "\"]}]}";
    host.run([&] { enter(list.c_str()); });
    EXPECT_EQ(5, lobby_list_rtt_pending()) << "three for A (the duplicate once), two for B";
    EXPECT_TRUE(lobby_list_rtt_running());

    // B's first answer is kept; its other ping stops waiting.
    host.run([&] { EXPECT_EQ(1, lan.answer()); });
    s_vlox_ms += 12;
    host.run([&] { lobby_list_rtt_collect(); });
    PsxLobbyListEntry a{}, b{};
    ASSERT_TRUE(psx_lobby_list_get(0, &a) && psx_lobby_list_get(1, &b));
    EXPECT_EQ(-1, a.latency_ms);
    EXPECT_EQ(12, b.latency_ms);
    EXPECT_EQ(3, lobby_list_rtt_pending());
    host.run([&] { EXPECT_EQ(1, public_side.answer()); });
    s_vlox_ms += 30;
    host.run([&] { lobby_list_rtt_collect(); });
    ASSERT_TRUE(psx_lobby_list_get(1, &b));
    EXPECT_EQ(12, b.latency_ms) << "the first answer stays";

    // The same list again: B keeps its latency without a new ping.
    host.run([&] { enter(list.c_str()); });
    ASSERT_TRUE(psx_lobby_list_get(1, &b));
    EXPECT_EQ(12, b.latency_ms);
    host.run([&] { EXPECT_EQ(0, lan.answer() + public_side.answer()); });

    // Asking for the list re-measures every lobby.
    psx_lobby_request_list();
    take();
    host.run([&] { enter(list.c_str()); });
    ASSERT_TRUE(psx_lobby_list_get(1, &b));
    EXPECT_EQ(-1, b.latency_ms);
    EXPECT_EQ(5, lobby_list_rtt_pending());
    host.run([&] { EXPECT_EQ(2, lan.answer() + public_side.answer()); });
    host.run([] { psx_lobby_disconnect(); });
    vlox_os_set_monotonic_source(nullptr, nullptr);
}

TEST_F(LobbyOffline, IceLatencyAndPathReports) {
    enter(
        "{\"op\":\"joined\",\"lobby_id\":\"L\",\"slots\":[{\"slot\":0,\"player_id\":\"host\"},"
        "{\"slot\":1,\"player_id\":\"me\"},{\"slot\":2,\"player_id\":\"third\"}]}");
    take();
    testing::internal::CaptureStderr();
    // A guest reports a steady round trip once, and each change.
    for (int ms : {42, 42, 42, 50}) lobby_ice_take_round_trip("host", ms);
    std::vector<std::string> sent = take();
    ASSERT_EQ(2u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].find("\"type\":102,\"flag\":0,\"text\":\"42\""));
    EXPECT_NE(std::string::npos, sent[1].find("\"text\":\"50\""));
    EXPECT_EQ(50, psx_lobby_member_latency_ms(0));

    // No path report among three; between two, each change at once.
    lobby_ice_report_path("host", 10);
    EXPECT_TRUE(take().empty());
    enter(
        "{\"op\":\"lobby_update\",\"slots\":[{\"slot\":0,\"player_id\":\"host\"},{\"slot\":1,\"player_id\":\"me\"}]}");
    const struct {
        const char *path;
        const char *report;  // null: none
    } steps[] = {{"pending", nullptr}, {"host", "direct"}, {"srflx", nullptr}, {"prflx", nullptr},
                 {"relay", "relay"},   {"relay", nullptr}, {"failed", "fail"}, {"none", nullptr}};
    for (const auto &s : steps) {
        lobby_ice_report_path(s.path, 10);
        const std::vector<std::string> out = take();
        if (s.report) {
            ASSERT_EQ(1u, out.size()) << s.path;
            EXPECT_EQ(std::string("{\"op\":\"path_report\",\"path\":\"") + s.report + "\"}", out[0]);
        } else {
            EXPECT_TRUE(out.empty()) << s.path;
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("psx_lobby: path_report relay (telemetry)"));
}

}  // namespace
