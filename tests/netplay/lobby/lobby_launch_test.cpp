// The launch rule and peer binding, and the address classes the lobby
// client decides by: tables of "launch" messages against what the join
// record, the capabilities and the launch state become.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/lobby/psx_lobby_internal.h"
#include "tests/netplay/lobby_offline.h"

namespace {

TEST(LobbyAddress, PublicIpv4Endpoints) {
    const struct {
        const char *endpoint;
        bool is_public;
    } cases[] = {
        {"100.64.0.1:5000", true},    {"198.51.100.7:5000", true},   {"203.0.113.5:65535", true},
        {"169.254.1.1:5000", false},  {"172.20.0.1:5000", false},    {"10.1.2.3:5000", false},
        {"0.1.2.3:5000", false},      {"224.0.0.1:5000", false},     {"198.51.100.7:0", false},
        {"192.168.1.1:5000", false},  {"127.0.0.1:5000", false},     {"198.51.100.7:65536", false},
        {"198.51.100.7:5000x", true}, {"198.51.100.7x:5000", false}, {"198.51.100:5000", false},
        {"host.example:5000", false}, {"198.51.100.7", false},       {"", false},
    };
    for (const auto &c : cases) EXPECT_EQ(c.is_public, endpoint_is_public_ipv4(c.endpoint)) << c.endpoint;
    EXPECT_FALSE(endpoint_is_public_ipv4(nullptr));
    // 124 digits and ".1.1.1" make a host of 130 characters.
    EXPECT_FALSE(endpoint_is_public_ipv4((std::string(124, '1') + ".1.1.1:5000").c_str())) << "host over 127";
}

TEST(LobbyAddress, HostsAndEndpoints) {
    const struct {
        const char *text;
        bool loopback, private_v4;
    } hosts[] = {
        {"127.0.0.1", true, false},
        {"127.", true, false},
        {"::1", true, false},
        {"localhost", true, false},
        {"", false, false},
        {"10.0.0.7", false, true},
        {"172.31.9.9", false, true},
        {"172.32.0.1", false, false},
        {"192.168.1.20", false, true},
        {"192.168.1", false, false},
        {"192.168.1.20.5", false, false},
        {"203.0.113.5", false, false},
    };
    for (const auto &h : hosts) {
        EXPECT_EQ(h.loopback, host_is_loopback_name(h.text)) << h.text;
        EXPECT_EQ(h.private_v4, host_is_private_ipv4(h.text)) << h.text;
    }
    // The split is at the last colon, so "::1:7000" gives host "::1" and port 7000. The two
    // functions differ on purpose-built rows: ":7000" and "h:70000" have a port but do not split,
    // the first for lack of a host, the second because the port is above 65535. Port 0 counts for
    // neither.
    const struct {
        const char *endpoint;
        bool splits;
        const char *host;
        int port;
        bool has_port;
    } endpoints[] = {
        {"1.2.3.4:9000", true, "1.2.3.4", 9000, true},
        {"h:1", true, "h", 1, true},
        {"::1:7000", true, "::1", 7000, true},
        {":7000", false, "", 0, true},
        {"h:", false, "", 0, false},
        {"h:0", false, "", 0, false},
        {"h:70000", false, "", 0, true},
        {"h:12ab", true, "h", 12, true},
        {"no port", false, "", 0, false},
        {"h:x", false, "", 0, false},
    };
    for (const auto &e : endpoints) {
        char host[64] = "";
        int port = 0;
        EXPECT_EQ(e.splits, endpoint_host_port(e.endpoint, host, sizeof host, &port)) << e.endpoint;
        // Host and port are compared just for endpoints that split; the other rows hold
        // placeholders.
        if (e.splits) {
            EXPECT_STREQ(e.host, host) << e.endpoint;
            EXPECT_EQ(e.port, port) << e.endpoint;
        }
        EXPECT_EQ(e.has_port, endpoint_has_port(e.endpoint)) << e.endpoint;
    }
}

// One launch: the lobby as the player entered it, the WebSocket's view of
// the service, and the "launch" message; then what the client decided.
struct LaunchCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores, as GoogleTest requires.
    const char *name;
    // Selects whether the player enters the lobby through "created" or through "joined".
    bool host;
    const char *local_bind;    // the bind of create or join
    const char *peer_address;  // the WebSocket peer
    const char *url_host;
    const char *launch;  // the fields after "op"
    // Expected.
    bool accepted;
    // The join record's last_error: a reason for a refused launch, empty for an accepted one.
    const char *error;
    // The join record after the launch. bind and peer are what the match would use: its local
    // address and the endpoint it talks to. They are checked for refused launches too.
    const char *host_endpoint, *guest_endpoint, *bind, *peer;
    int force_relay;
};

class LobbyLaunch : public LobbyOffline, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LobbyLaunch, Decides) {
    const LaunchCase &c = GetParam();
    // The connection's view and the bind must be in place before the lobby is entered, because
    // entering copies the bind into the join record and the launch decides by the peer address.
    std::snprintf(g_lc.peer_address, sizeof g_lc.peer_address, "%s", c.peer_address);
    std::snprintf(g_lc.url_host, sizeof g_lc.url_host, "%s", c.url_host);
    std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "%s", c.local_bind);
    enter(c.host ? "{\"op\":\"created\",\"lobby_id\":\"L\"}" : "{\"op\":\"joined\",\"lobby_id\":\"L\"}");
    // Capturing starts after the lobby is entered, so the log holds the launch's lines alone.
    testing::internal::CaptureStderr();
    enter(("{\"op\":\"launch\"," + std::string(c.launch) + "}").c_str());
    const std::string log = testing::internal::GetCapturedStderr();
    const PsxLobbyJoinInfo &j = *psx_lobby_join_info();
    EXPECT_EQ(c.accepted, psx_lobby_launch_pending() == 1) << log;
    EXPECT_STREQ(c.error, j.last_error);
    EXPECT_STREQ(c.host_endpoint, j.host_endpoint);
    EXPECT_STREQ(c.guest_endpoint, j.guest_endpoint);
    EXPECT_STREQ(c.bind, j.local_bind);
    EXPECT_STREQ(c.peer, j.peer_endpoint);
    EXPECT_EQ(c.force_relay, psx_lobby_match_caps()->force_input_relay);
    // This refusal must also name the transport in the log, so that a player's log explains why
    // the match did not start.
    if (std::string(c.error) == "sfu_required") {
        EXPECT_NE(std::string::npos, log.find("launch transport=ice_p2p refused")) << log;
    }
    if (std::string(c.host_endpoint) != "" && std::string(c.launch).find(c.host_endpoint) == std::string::npos) {
        EXPECT_NE(std::string::npos, log.find(std::string("\xe2\x86\x92 ") + c.host_endpoint + " (WS peer/host)"))
            << log;
    }
}

const LaunchCase kLaunches[] = {
    // The relay endpoint, with the host this player reaches it at.
    {"PublicRelayPrivatePeer", false, "0.0.0.0:7778", "192.168.1.20", "lobby.example",
     "\"relay_endpoint\":\"203.0.113.5:9000\",\"player_count\":2", true, "", "192.168.1.20:9000", "192.168.1.20:9000",
     "0.0.0.0:0", "192.168.1.20:9000", 1},
    {"PrivateRelayKept", true, "0.0.0.0:7777", "192.168.1.20", "lobby.example",
     "\"relay_endpoint\":\"10.0.0.7:9000\",\"player_count\":2", true, "", "10.0.0.7:9000", "10.0.0.7:9000", "0.0.0.0:0",
     "10.0.0.7:9000", 1},
    {"LoopbackRelayPublicPeer", false, "0.0.0.0:7778", "198.51.100.20", "198.51.100.20",
     "\"relay_endpoint\":\"127.0.0.1:9000\",\"player_count\":2", true, "", "198.51.100.20:9000", "198.51.100.20:9000",
     "0.0.0.0:0", "198.51.100.20:9000", 1},
    {"LoopbackRelayOnLoopback", false, "0.0.0.0:7778", "127.0.0.1", "127.0.0.1",
     "\"relay_endpoint\":\"127.0.0.1:9000\",\"player_count\":2", true, "", "127.0.0.1:9000", "127.0.0.1:9000",
     "0.0.0.0:0", "127.0.0.1:9000", 1},
    {"RelayWithoutPort", false, "0.0.0.0:7778", "192.168.1.20", "",
     "\"relay_endpoint\":\"203.0.113.5:0\",\"host_endpoint\":\"198.51.100.9:7777\",\"player_count\":2,"
     "\"match_caps\":{\"force_input_relay\":true}",
     true, "", "198.51.100.9:7777", "", "0.0.0.0:7778", "198.51.100.9:7777", 0},
    // Transport and endpoints.
    {"IceP2pWithoutRelay", false, "0.0.0.0:7778", "", "",
     "\"transport\":\"ice_p2p\",\"host_endpoint\":\"198.51.100.9:7777\",\"player_count\":2", false, "sfu_required",
     "198.51.100.9:7777", "", "0.0.0.0:7778", "198.51.100.9:7777", 0},
    {"IceP2pWithRelay", false, "0.0.0.0:7778", "198.51.100.20", "198.51.100.20",
     "\"transport\":\"ice_p2p\",\"relay_endpoint\":\"203.0.113.5:9000\",\"player_count\":2", true, "",
     "203.0.113.5:9000", "203.0.113.5:9000", "0.0.0.0:0", "203.0.113.5:9000", 1},
    {"GuestWithoutHostEndpoint", false, "0.0.0.0:7778", "", "", "\"player_count\":2", false, "missing_endpoints", "",
     "", "0.0.0.0:7778", "", 0},
    {"HostOfFourWithoutGuest", true, "0.0.0.0:7777", "", "",
     "\"host_endpoint\":\"198.51.100.9:7777\",\"player_count\":4", true, "", "198.51.100.9:7777", "", "0.0.0.0:7777",
     "", 0},
    {"HostOfTwoWithoutGuest", true, "0.0.0.0:7777", "", "",
     "\"host_endpoint\":\"198.51.100.9:7777\",\"player_count\":2", false, "missing_endpoints", "198.51.100.9:7777", "",
     "0.0.0.0:7777", "", 0},
    {"HostOfTwoWithGuest", true, "0.0.0.0:7777", "", "",
     "\"host_endpoint\":\"198.51.100.9:7777\",\"guest_endpoint\":\"198.51.100.30:7778\",\"player_count\":2", true, "",
     "198.51.100.9:7777", "198.51.100.30:7778", "0.0.0.0:7777", "198.51.100.30:7778", 0},
    // Equal host and guest endpoints: the service relays, unless they are this player's own bind.
    {"EqualEndpointsAreTheServerRelay", false, "0.0.0.0:7777", "", "",
     "\"host_endpoint\":\"203.0.113.5:9000\",\"guest_endpoint\":\"203.0.113.5:9000\",\"player_count\":2", true, "",
     "203.0.113.5:9000", "203.0.113.5:9000", "0.0.0.0:0", "203.0.113.5:9000", 0},
    {"EqualEndpointsThatAreTheOwnBind", false, "203.0.113.5:9000", "", "",
     "\"host_endpoint\":\"203.0.113.5:9000\",\"guest_endpoint\":\"203.0.113.5:9000\",\"player_count\":2", true, "",
     "203.0.113.5:9000", "203.0.113.5:9000", "203.0.113.5:9000", "203.0.113.5:9000", 0},
    // A guest among three or more binds any port and talks to the host.
    {"GuestOfThree", false, "0.0.0.0:7778", "", "",
     "\"host_endpoint\":\"198.51.100.9:7777\",\"guest_endpoint\":\"198.51.100.30:7778\",\"player_count\":3", true, "",
     "198.51.100.9:7777", "198.51.100.30:7778", "0.0.0.0:0", "198.51.100.9:7777", 0},
    {"GuestOfTwoInALobbyOfFour", false, "0.0.0.0:7778", "", "",
     "\"host_endpoint\":\"198.51.100.9:7777\",\"player_count\":2,\"max_slots\":4", true, "", "198.51.100.9:7777", "",
     "0.0.0.0:7778", "198.51.100.9:7777", 0},
};

// Names each run after its row, as in Table/LobbyLaunch.Decides/GuestOfThree, so a failure points
// to the row instead of an index.
INSTANTIATE_TEST_SUITE_P(Table, LobbyLaunch, ::testing::ValuesIn(kLaunches),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LobbyOffline, AnAcceptedLaunchHandsOverAndARefusedOneStaysInTheLobby) {
    std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "0.0.0.0:7778");
    enter("{\"op\":\"joined\",\"lobby_id\":\"L\",\"player_count\":2}");
    // Switched on before the signal arrives, so that one signal is waiting when the launches come.
    psx_lobby_set_ice_signal_accept(1);
    enter("{\"op\":\"signal\",\"type\":3,\"text\":\"waiting room\"}");
    // Neither this message nor the join before it gave an endpoint, so a guest has nobody to talk
    // to and the launch is refused.
    enter("{\"op\":\"launch\"}");
    EXPECT_EQ(0, psx_lobby_launch_pending());
    EXPECT_STREQ("missing_endpoints", psx_lobby_join_info()->last_error);
    EXPECT_EQ(1, psx_lobby_in_lobby());
    EXPECT_EQ(1, psx_lobby_signal_count()) << "a refused launch leaves the waiting room as it was";
    EXPECT_EQ(0, g_lc.launch_handoff);

    // The same lobby gets a second launch, now with a relay. The earlier refusal must not stand in
    // its way, and its error text must be gone afterwards.
    enter("{\"op\":\"launch\",\"relay_endpoint\":\"10.0.0.7:9000\"}");
    EXPECT_EQ(1, psx_lobby_launch_pending());
    EXPECT_STREQ("", psx_lobby_join_info()->last_error);
    EXPECT_EQ(1, g_lc.launch_handoff);
    // The handover drops the signals collected in the waiting room, but signals are still accepted
    // afterwards.
    EXPECT_EQ(0, psx_lobby_signal_count());
    EXPECT_EQ(1, psx_lobby_ice_signal_accept());
    EXPECT_EQ(1, psx_lobby_match_caps()->valid) << "made valid to carry the forced relay";
    EXPECT_EQ(1, psx_lobby_match_caps()->force_input_relay);
}

TEST_F(LobbyOffline, ThePeerBindingFollowsEveryLobbyUpdate) {
    std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "192.168.1.10:7777");
    enter("{\"op\":\"created\",\"lobby_id\":\"L\",\"host_endpoint\":\"198.51.100.9:7777\"}");
    EXPECT_STREQ("192.168.1.10:7777", g_lc.join.local_bind);
    // A host alone in the lobby has no peer until an update brings a guest's endpoint.
    EXPECT_STREQ("", g_lc.join.peer_endpoint);
    enter("{\"op\":\"lobby_update\",\"guest_endpoint\":\"198.51.100.30:7778\",\"player_count\":2}");
    EXPECT_STREQ("198.51.100.30:7778", g_lc.join.peer_endpoint);
    // The guest's endpoint is not repeated here. What clears the peer is the count of three, as a
    // host of three or more serves several guests.
    enter("{\"op\":\"lobby_update\",\"player_count\":3}");
    EXPECT_STREQ("", g_lc.join.peer_endpoint) << "a host of three talks to no single peer";
    enter("{\"op\":\"lobby_update\",\"player_count\":2,\"match_caps\":{\"force_input_relay\":true}}");
    EXPECT_STREQ("0.0.0.0:0", g_lc.join.local_bind);
    EXPECT_STREQ("198.51.100.9:7777", g_lc.join.peer_endpoint) << "the relay: the host endpoint first";
}

// A lobby update after the launch (a late answer to a ready, a member's
// change) leaves the started match on the relay it launched with: the
// binding, the endpoints, the session and the forced relay stay; the members
// follow. Back in the lobby the updates steer the binding again.
TEST_F(LobbyOffline, AnUpdateAfterTheLaunchKeepsTheMatchOnItsRelay) {
    std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "0.0.0.0:7778");
    enter(
        "{\"op\":\"joined\",\"lobby_id\":\"L\",\"session_id\":7,\"player_count\":2,"
        "\"host_endpoint\":\"198.51.100.9:7777\",\"guest_endpoint\":\"198.51.100.30:7778\"}");
    enter("{\"op\":\"launch\",\"relay_endpoint\":\"10.0.0.7:9000\"}");
    ASSERT_EQ(1, psx_lobby_launch_pending());
    // Made to differ from the launched match wherever something must hold: session 8 against 7,
    // direct endpoints against the relay, and capabilities that do not mention the forced relay.
    // The input delay and the slots are new as well, but those are meant to get through.
    const std::string update =
        "{\"op\":\"lobby_update\",\"session_id\":8,\"player_count\":2,\"host_endpoint\":\"198.51.100.9:7777\","
        "\"guest_endpoint\":\"198.51.100.30:7778\",\"match_caps\":{\"input_delay\":4},"
        "\"slots\":[{\"slot\":0,\"player_id\":\"h\",\"display_name\":\"Host\"},"
        "{\"slot\":1,\"player_id\":\"me\",\"display_name\":\"Me\",\"ready\":true}]}";
    // The first round runs with the launch still pending, the second after it was taken.
    // Protection tied to the pending flag alone would pass the first and fail the second.
    for (int handed_over = 0; handed_over < 2; handed_over++) {
        if (handed_over) psx_lobby_clear_launch_pending();  // the launcher took the launch
        enter(update.c_str());
        const PsxLobbyJoinInfo &j = *psx_lobby_join_info();
        EXPECT_STREQ("0.0.0.0:0", j.local_bind) << handed_over;
        EXPECT_STREQ("10.0.0.7:9000", j.peer_endpoint) << handed_over;
        EXPECT_STREQ("10.0.0.7:9000", j.host_endpoint) << handed_over;
        EXPECT_STREQ("10.0.0.7:9000", j.guest_endpoint) << handed_over;
        EXPECT_EQ(7, j.session_id) << handed_over;
        // The update's capabilities are merged, not simply put in place of the old ones: the
        // forced relay from the launch survives while the input delay becomes 4.
        EXPECT_EQ(1, psx_lobby_match_caps()->force_input_relay) << handed_over;
        EXPECT_EQ(4, psx_lobby_match_caps()->input_delay) << handed_over;
        EXPECT_EQ(2, psx_lobby_member_count()) << handed_over;
        // The slot of "me" is marked ready in the update, so the member list and the ready state
        // keep following the service during the match.
        EXPECT_EQ(1, psx_lobby_local_ready()) << handed_over;
    }
    // Ends the hold on the match's values. The very same update is then applied in full, which
    // shows that the launch state, not the message, made the difference.
    psx_lobby_resume_waiting_room_rtt();  // the match is over
    enter(update.c_str());
    EXPECT_STREQ("0.0.0.0:7778", psx_lobby_join_info()->local_bind);
    EXPECT_STREQ("198.51.100.9:7777", psx_lobby_join_info()->peer_endpoint);
    EXPECT_EQ(8, psx_lobby_join_info()->session_id);
}

}  // namespace
