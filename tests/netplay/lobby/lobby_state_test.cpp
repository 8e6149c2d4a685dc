// The lobby client's messages and records without a service: every message
// it writes read back by Python's json module, the lobby list, members,
// signals, latencies, the session BIOS settlement and the TURN lifetime.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/lobby/psx_lobby_internal.h"
#include "netplay/lobby/psx_lobby_json.h"
#include "tests/netplay/lobby_offline.h"
#include "tests/netplay/service_process.h"

namespace {

// Each step drives one client call, then compares the text it wrote, so the key order of every
// message checked in full is fixed here as well as its values. The written messages also pile up
// in written_, which the last part sends through Python as a second opinion on the escaping.
TEST_F(LobbyOffline, WrittenMessagesAreTheJsonPythonWritesBack) {
    // A quote and a backslash must come out escaped, while the two UTF-8 bytes pass through as
    // they are. In C++ a hex escape swallows the hex digits that follow it, so a letter from a to
    // f placed straight after \xa9 would change the byte.
    psx_lobby_set_display_name("Q\"uo\\te \xc3\xa9");
    enter("{\"op\":\"welcome\",\"player_id\":\"me\"}");
    // The welcome alone makes the client send three messages, and their order is part of the
    // check.
    const std::vector<std::string> welcome = take();
    ASSERT_EQ(3u, welcome.size());
    EXPECT_EQ("{\"op\":\"hello\",\"display_name\":\"Q\\\"uo\\\\te \xc3\xa9\"}", welcome[0]);
    EXPECT_EQ("{\"op\":\"list\"}", welcome[1]) << "no game: no keys";
    EXPECT_EQ("{\"op\":\"get_turn_credentials\"}", welcome[2]);
    EXPECT_EQ(1, g_lc.turn_pending);

    // The three forms of "list".
    psx_lobby_set_game_identity("G", "dev");
    // "dev" counts as no version in this message, so only the name is sent. With a version but no
    // name, as in the next request, both keys appear and the name is empty.
    psx_lobby_request_list();
    EXPECT_EQ("{\"op\":\"list\",\"game_name\":\"G\"}", take_one());
    psx_lobby_set_game_identity(nullptr, "1.2");
    psx_lobby_request_list();
    EXPECT_EQ("{\"op\":\"list\",\"game_name\":\"\",\"game_version\":\"1.2\"}", take_one());

    // "create" with nothing stored and no game name: "Game", "dev", nothing stored.
    psx_lobby_set_game_identity(nullptr, nullptr);
    // Every argument is null, so each value in the message is a default or comes from earlier
    // calls. Only the message says "Game": the stored name stays empty, while the default bind
    // address is kept in local_bind.
    ASSERT_EQ(0, psx_lobby_create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(
        "{\"op\":\"create\",\"name\":\"Lobby\",\"game_name\":\"Game\",\"game_version\":\"dev\",\"password\":\"\","
        "\"max_slots\":" +
            std::to_string(psx_lobby_max_slots()) +
            ",\"host_bind\":\"0.0.0.0:7777\",\"display_name\":\"Q\\\"uo\\\\te \xc3\xa9\",\"disc_fp\":\"\"}",
        take_one());
    EXPECT_STREQ("", psx_lobby_game_name());
    EXPECT_STREQ("dev", psx_lobby_game_version());
    EXPECT_STREQ("0.0.0.0:7777", g_lc.local_bind);
    // The call also passes "G" and "1", so the empty game name checked below shows that the length
    // is tested before the identity is stored.
    EXPECT_EQ(-1, psx_lobby_create(std::string(1600, 'n').c_str(), "G", "1", nullptr, nullptr, nullptr));
    EXPECT_TRUE(take().empty()) << "over 1,535 characters: nothing sent";
    EXPECT_STREQ("", psx_lobby_game_name()) << "nor stored";

    ASSERT_EQ(0, psx_lobby_join("L1", "pw", nullptr));
    // Finding the text at position 0 makes this a prefix check, so the keys after game_version are
    // not compared. Unlike create, join sends the stored game name as it is, even when it is
    // empty.
    const std::string join = take_one();
    EXPECT_EQ(0u, join.find("{\"op\":\"join\",\"lobby_id\":\"L1\",\"password\":\"pw\",\"guest_bind\":\"0.0.0.0:7778\","
                            "\"display_name\":\"Q\\\"uo\\\\te \xc3\xa9\",\"game_name\":\"\",\"game_version\":\"dev\","))
        << join;
    // An id that is too long and a missing id are both refused before anything is written.
    EXPECT_EQ(-1, psx_lobby_join(std::string(1000, 'l').c_str(), nullptr, nullptr));
    EXPECT_EQ(-1, psx_lobby_join(nullptr, nullptr, nullptr));
    EXPECT_TRUE(take().empty());

    // Inside a lobby as its host.
    enter("{\"op\":\"created\",\"lobby_id\":\"L1\"}");
    // The fields are enabled, can openbios, can scph1001 and prefers openbios. With {1, 0, 1, 0}
    // the message therefore names scph1001 as preferred and openbios as not possible.
    PsxLobbyBiosOffer offer{1, 0, 1, 0};
    psx_lobby_set_bios_offer(&offer);
    // The offer has to be set before this call, because set_ready is the message that carries it.
    ASSERT_EQ(0, psx_lobby_set_ready(1));
    EXPECT_EQ(
        "{\"op\":\"set_ready\",\"ready\":true,\"bios_offer\":{\"v\":1,\"prefer\":\"scph1001\","
        "\"can_openbios\":false,\"can_scph1001\":true}}",
        take_one());
    // The tab and line break must be written as escapes: a raw line break would be invalid JSON
    // and would also split the message in the file written below, which holds one message per
    // line.
    ASSERT_EQ(0, psx_lobby_send_signal(3, 1, "a\tb\nc\"d\\"));
    EXPECT_EQ(
        "{\"op\":\"signal\",\"lobby_id\":\"L1\",\"to_player_id\":\"\",\"type\":3,\"flag\":1,"
        "\"text\":\"a\\tb\\nc\\\"d\\\\\"}",
        take_one());
    EXPECT_EQ(0, psx_lobby_kick(1));
    EXPECT_EQ("{\"op\":\"kick\",\"slot\":1}", take_one());
    EXPECT_EQ(0, psx_lobby_move_member(1, 3));
    EXPECT_EQ("{\"op\":\"move\",\"from_slot\":1,\"to_slot\":3}", take_one());
    // A move onto the same seat, a negative seat and seat 8 are refused; seats run from 0 to 7.
    const struct { int from, to; } bad_moves[] = {{1, 1}, {-1, 2}, {0, 8}};
    for (const auto &m : bad_moves) EXPECT_EQ(-1, psx_lobby_move_member(m.from, m.to)) << m.from << "->" << m.to;
    EXPECT_EQ(-1, psx_lobby_kick(8));
    PsxLobbyMatchCaps caps = lobby_reset_caps();
    caps.valid = 1;
    // The space is dropped when the message is written, so "de DE" goes out as "deDE" and the call
    // still succeeds.
    std::snprintf(caps.language, sizeof caps.language, "de DE");
    ASSERT_EQ(0, psx_lobby_set_match_caps(&caps));
    // The two closing braces end the settings object and the message, so this also shows that
    // language and session_bios are the last keys.
    EXPECT_NE(std::string::npos, take_one().find("\"language\":\"deDE\",\"session_bios\":\"\"}}"));
    enter(
        "{\"op\":\"lobby_update\",\"slots\":[{\"slot\":0,\"player_id\":\"me\",\"ready\":true,"
        "\"bios_offer\":{\"v\":1,\"prefer\":\"scph1001\",\"can_openbios\":false,\"can_scph1001\":true}}]}");
    // The caps still hold an empty session BIOS, so the client settles one from the member list
    // given just above and stores the result in its own caps too. The null call further down sends
    // a bare start with no settings at all.
    ASSERT_EQ(0, psx_lobby_request_start(&caps));
    EXPECT_NE(std::string::npos, take_one().find("\"session_bios\":\"scph1001\"}}"))
        << "an empty session BIOS is settled: the host alone, offering scph1001";
    EXPECT_STREQ("scph1001", psx_lobby_match_caps()->session_bios);
    ASSERT_EQ(0, psx_lobby_request_start(nullptr));
    EXPECT_EQ("{\"op\":\"start\"}", take_one());
    // The flag is cleared directly to reach the host-only checks while the client is still in the
    // lobby. All three calls must fail without writing anything.
    g_lc.is_host = 0;
    EXPECT_EQ(-1, psx_lobby_kick(1));
    EXPECT_EQ(-1, psx_lobby_request_start(nullptr));
    EXPECT_EQ(-1, psx_lobby_set_match_caps(&caps));
    EXPECT_TRUE(take().empty());

    // Python's json module reads every message and writes it back unchanged.
    char path[] = "/tmp/lobby_written_XXXXXX";
    // mkstemp replaces the X characters in place, which is why path is a writable array and why
    // the same variable later names the file for Python and for unlink.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string all;
    for (const std::string &m : written_) all += m + "\n";
    // write returns a signed count, so the size is cast to match. A short write stops the test
    // here instead of showing up later as missing messages.
    ASSERT_EQ(ssize_t(all.size()), write(fd, all.data(), all.size()));
    close(fd);
    ServiceProcess python;
    ASSERT_TRUE(python.start({PSX_SYSTEM_PYTHON3, PSX_NETPLAY_TEST_DIR "/json_redump.py", path}));
    std::vector<std::string> back;
    // Reading stops once as many lines are back as were sent, or when the script has no more. In
    // the second case the vectors differ in length and the comparison fails.
    std::string line;
    while (back.size() < written_.size() && python.read_line(line)) back.push_back(line);
    unlink(path);
    // The comparison is on whole strings, so key order, spacing and escapes must agree, not only
    // the parsed values.
    EXPECT_EQ(written_, back);
}

// The replies here leave out most keys, so the test pins down which values are defaults, which
// come from the message and which survive an update.
TEST_F(LobbyOffline, EnteringAndRefreshingTheLobby) {
    psx_lobby_set_max_slots(4);
    // There are no slots in this reply, so the client fills in the host's view itself: seat 0, one
    // player and one member with its own id.
    enter("{\"op\":\"created\",\"lobby_id\":\"L\",\"host_endpoint\":\"1.2.3.4:7777\"}");
    EXPECT_EQ(1, psx_lobby_is_host());
    EXPECT_EQ(0, g_lc.join.local_slot);
    EXPECT_EQ(1, g_lc.join.player_count);
    EXPECT_EQ(4, g_lc.join.max_slots) << "the configured seats";
    EXPECT_STREQ("me", psx_lobby_host_player_id());
    ASSERT_EQ(1, psx_lobby_member_count()) << "made up from this player";
    PsxLobbyMember m{};
    ASSERT_EQ(1, psx_lobby_member_get(0, &m));
    EXPECT_STREQ("me", m.player_id);
    EXPECT_EQ(1, psx_lobby_member_is_host(&m));
    EXPECT_EQ(0, psx_lobby_member_is_host(nullptr));

    // Nine slot objects: eight members; this player's entry gives its seat and ready flag.
    std::string slots = "{\"op\":\"lobby_update\",\"host_player_id\":\"p0\",\"slots\":[";
    // Entry 5 is this player and entry 2 has an offer with only a preference. The comma goes
    // before every entry but the first.
    for (int i = 0; i < 9; i++)
        slots += std::string(i ? "," : "") + "{\"slot\":" + std::to_string(i) + ",\"player_id\":\"" +
                 (i == 5 ? std::string("me") : "p" + std::to_string(i)) +
                 "\",\"ready\":" + (i == 5 ? "true" : "false") +
                 (i == 2 ? ",\"bios_offer\":{\"prefer\":\"openbios\"}" : "") + "}";
    // The entry for slot 8 is the ninth and is dropped, which leaves valid indexes 0 to 7.
    enter((slots + "]}").c_str());
    EXPECT_EQ(8, psx_lobby_member_count());
    EXPECT_EQ(0, psx_lobby_member_get(8, &m));
    EXPECT_EQ(0, psx_lobby_member_get(0, nullptr));
    EXPECT_EQ(5, g_lc.join.local_slot);
    EXPECT_EQ(1, psx_lobby_local_ready());
    // This client created the lobby, yet the host id in the update decides: it names p0, so the
    // host role is given up.
    EXPECT_EQ(0, psx_lobby_is_host()) << "the host moved to p0";
    // The count is not worked out from the slots: eight members are listed, but the old value of 1
    // stays until a message carries player_count.
    EXPECT_EQ(1, g_lc.join.player_count) << "kept without player_count";
    ASSERT_EQ(1, psx_lobby_member_get(2, &m));
    EXPECT_EQ(1, m.has_bios_offer);
    EXPECT_EQ(1, m.can_openbios) << "default";
    EXPECT_EQ(0, m.can_scph1001);
    EXPECT_EQ(1, m.prefer_openbios);

    // An empty slots array is an answer in itself and clears the members, including this player.
    enter("{\"op\":\"lobby_update\",\"all_ready\":true,\"player_count\":3,\"slots\":[]}");
    EXPECT_EQ(1, psx_lobby_all_ready());
    EXPECT_EQ(0, psx_lobby_member_count());
    // Disconnecting first keeps the earlier lobby's values from hiding the defaults of a plain
    // join.
    psx_lobby_disconnect();
    // A guest's defaults are seat 1, two players and two seats. The 4 seats configured at the top
    // apply to a lobby this client creates, not to one it joins.
    enter("{\"op\":\"joined\",\"lobby_id\":\"L\"}");
    EXPECT_EQ(1, g_lc.join.local_slot);
    EXPECT_EQ(2, g_lc.join.player_count);
    EXPECT_EQ(2, g_lc.join.max_slots);
    EXPECT_EQ(0, psx_lobby_is_host());
}

// Name and version both have to match, but an entry with no version passes and is reported as
// "dev". That is why "lan" is kept although the client's own version is 1.0.
TEST_F(LobbyOffline, TheLobbyListKeepsWhatPassesTheFilter) {
    psx_lobby_set_game_identity("Demo", "1.0");
    std::string list = "{\"op\":\"lobby_list\",\"lobbies\":[";
    list += "{\"lobby_id\":\"other\",\"game_name\":\"Else\",\"game_version\":\"1.0\"},";
    list += "{\"lobby_id\":\"old\",\"game_name\":\"Demo\",\"game_version\":\"0.9\"},";
    list +=
        "{\"lobby_id\":\"lan\",\"game_name\":\"Demo\",\"player_count\":1,\"has_password\":true,"
        "\"lan_endpoints\":[\"\", \"10.0.0.5:7777\",\"a\",\"b\",\"c\",\"d\"]},";
    for (int i = 0; i < 33; i++)
        list += "{\"lobby_id\":\"n" + std::to_string(i) + "\",\"game_name\":\"Demo\",\"game_version\":\"1.0\"},";
    // Each entry ends in a comma, so the last comma is overwritten with the bracket that closes
    // the array.
    list.back() = ']';
    enter((list + "}").c_str());
    ASSERT_EQ(32, psx_lobby_list_count()) << "33 that pass after the two that do not: the first 32";
    PsxLobbyListEntry e{};
    ASSERT_EQ(1, psx_lobby_list_get(0, &e));
    EXPECT_STREQ("lan", e.lobby_id);
    EXPECT_STREQ("dev", e.game_version) << "no version";
    EXPECT_EQ(2, e.max_slots);
    EXPECT_EQ(1, e.has_password);
    EXPECT_EQ(-1, e.latency_ms);
    // Of the six strings the empty one takes no place, so the address, a, b and c fill the four
    // places and d is left out.
    ASSERT_EQ(4, e.lan_endpoint_count) << "the empty string skipped, at most 4";
    EXPECT_STREQ("10.0.0.5:7777", e.lan_endpoints[0]);
    EXPECT_STREQ("c", e.lan_endpoints[3]);
    // "lan" has index 0 and n0 has index 1, so the last kept index, 31, holds n30. Later entries
    // are dropped and do not push out earlier ones.
    ASSERT_EQ(1, psx_lobby_list_get(31, &e));
    EXPECT_STREQ("n30", e.lobby_id);
    EXPECT_EQ(0, psx_lobby_list_get(32, &e));

    enter(
        "{\"op\":\"lobby_list\",\"lobbies\":[{\"lobby_id\":\"x\",\"game_name\":\"Demo\","
        "\"lan_endpoints\":[\"\",\"10.0.0.5:7777\"]}]}");
    ASSERT_EQ(1, psx_lobby_list_get(0, &e));
    // Entry 0 had four endpoints in the previous list; a count of 1 shows that nothing of it is
    // left over.
    EXPECT_EQ(1, e.lan_endpoint_count);
    enter("{\"op\":\"lobby_list\"}");
    EXPECT_EQ(0, psx_lobby_list_count()) << "no lobbies key: an empty list";
}

// Signals take two paths: type 102 updates a member's latency and is used up at once, while
// ordinary types wait in a ring of 32 until they are polled.
TEST_F(LobbyOffline, SignalsAndLatencyReports) {
    EXPECT_EQ(-1, psx_lobby_send_signal(1, 0, "x")) << "not in a lobby";
    enter("{\"op\":\"signal\",\"type\":3,\"text\":\"off\"}");
    EXPECT_EQ(0, psx_lobby_signal_count()) << "the accept switch is off";
    enter(
        "{\"op\":\"joined\",\"lobby_id\":\"L\",\"slots\":[{\"slot\":0,\"player_id\":\"host\"},"
        "{\"slot\":1,\"player_id\":\"me\"},{\"slot\":2,\"player_id\":\"third\"}]}");
    // Type 102: a member's round trip, the largest kept, 0..60,000 only.
    g_lc.member_latency[2] = 55;
    // The rows run in order and build on each other. Seat 2 starts at 55: 70000 is out of range,
    // 40 is smaller, 80 replaces it, and an unknown or empty sender changes nothing. A value of -1
    // means no latency is known, so the host's seat stays there after "-5" and becomes 7 after
    // "7".
    const struct {
        const char *from, *text;
        int slot, expected;
    } reports[] = {
        {"third", "70000", 2, 55}, {"third", "40", 2, 55}, {"third", "80", 2, 80}, {"nobody", "90", 2, 80},
        {"", "90", 2, 80},         {"host", "-5", 0, -1},  {"host", "7", 0, 7},    {"me", "30", 1, -1},
    };
    for (const auto &r : reports) {
        const std::string msg = std::string("{\"op\":\"signal\",\"type\":102,\"from_player_id\":\"") + r.from +
                                "\",\"text\":\"" + r.text + "\"}";
        enter(msg.c_str());
        EXPECT_EQ(r.expected, psx_lobby_member_latency_ms(r.slot)) << r.from << " " << r.text;
    }
    EXPECT_EQ(-1, psx_lobby_member_latency_ms(1)) << "the own seat, even with a value";
    // Writing a value straight into the array shows that the getter itself refuses the own seat,
    // whatever is stored there.
    g_lc.member_latency[1] = 9;
    EXPECT_EQ(-1, psx_lobby_member_latency_ms(1));
    EXPECT_EQ(-1, psx_lobby_member_latency_ms(8));
    EXPECT_EQ(0, psx_lobby_signal_count()) << "reports are never queued";

    psx_lobby_set_ice_signal_accept(1);
    // Types 100 and 101 are not queued even with the switch on.
    enter("{\"op\":\"signal\",\"type\":100}");
    enter("{\"op\":\"signal\",\"type\":101}");
    EXPECT_EQ(0, psx_lobby_signal_count());
    // The types run from 1 to 33 and the ring holds 32, so type 1 is lost and type 2, with the
    // text ending in 1, becomes the oldest.
    for (int i = 0; i < 33; i++) {
        const std::string msg = "{\"op\":\"signal\",\"type\":" + std::to_string(i + 1) +
                                ",\"flag\":1,\"from_player_id\":\"host\",\"text\":\"s\\t" + std::to_string(i) + "\"}";
        enter(msg.c_str());
    }
    EXPECT_EQ(32, psx_lobby_signal_count());
    int type = 0, flag = 0;
    // Four bytes are exactly enough for the "s", the tab, the "1" and the terminator.
    char text[4];
    ASSERT_EQ(1, psx_lobby_poll_signal(&type, &flag, text, sizeof text));
    EXPECT_EQ(2, type) << "the 33rd dropped the oldest";
    EXPECT_EQ(1, flag);
    EXPECT_STREQ("s\t1", text);
    // Null outputs are allowed and the signal is still consumed: 32 less the two polled leaves 30.
    ASSERT_EQ(1, psx_lobby_poll_signal(nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(30, psx_lobby_signal_count());

    // The service ends the membership: queued signals stay, the switch goes off.
    enter("{\"op\":\"left\"}");
    EXPECT_EQ(30, psx_lobby_signal_count());
    EXPECT_EQ(0, psx_lobby_ice_signal_accept());
    // Seat 2 held 80 before the membership ended, so latencies do not carry over to the next
    // lobby.
    EXPECT_EQ(-1, psx_lobby_member_latency_ms(2));
    EXPECT_EQ(0, g_lc.join.valid);
    psx_lobby_clear_signals();
    EXPECT_EQ(0, psx_lobby_poll_signal(&type, &flag, text, sizeof text));
}

// An offer that arrives early must not be lost, since the other side does not repeat it. The test
// never turns the accept switch on: being in the lobby has to be enough.
TEST_F(LobbyOffline, TheWaitingRoomKeepsTheOtherProbesOfferWhileItsOwnTurnCredentialsAreOnTheWay) {
    enter(
        "{\"op\":\"joined\",\"lobby_id\":\"L\",\"host_player_id\":\"host\",\"slots\":["
        "{\"slot\":0,\"player_id\":\"host\"},{\"slot\":1,\"player_id\":\"me\"}]}");
    ASSERT_EQ(2, psx_lobby_member_count());
    ASSERT_EQ(0, psx_lobby_turn_credentials()->valid);
    // Discards what the join wrote, as only the state matters from here on.
    take();
    lobby_reach_pump();
    EXPECT_EQ(1, g_lc.turn_pending) << "the probe waits for its TURN credentials";
    // The host's probe opened first: its offer, sent once, waits in the ring.
    enter("{\"op\":\"signal\",\"type\":1,\"from_player_id\":\"host\",\"text\":\"offer\"}");
    EXPECT_EQ(1, psx_lobby_signal_count());

    // The offer in the same read as the join, before any pump: kept too.
    psx_lobby_leave();
    // The local leave just above empties the ring, so the count of 1 at the end can only come from
    // the second offer.
    take();
    enter(
        "{\"op\":\"joined\",\"lobby_id\":\"L\",\"host_player_id\":\"host\",\"slots\":["
        "{\"slot\":0,\"player_id\":\"host\"},{\"slot\":1,\"player_id\":\"me\"}]}");
    enter("{\"op\":\"signal\",\"type\":1,\"from_player_id\":\"host\",\"text\":\"offer\"}");
    EXPECT_EQ(1, psx_lobby_signal_count());
}

// This is the counterpart of a "left" message from the service, which keeps queued signals and
// makes the join record invalid. A local leave does the reverse.
TEST_F(LobbyOffline, ALocalLeaveKeepsTheJoinRecordAndEmptiesTheRing) {
    enter("{\"op\":\"joined\",\"lobby_id\":\"L\",\"slots\":[{\"slot\":0,\"player_id\":\"host\"}]}");
    psx_lobby_set_ice_signal_accept(1);
    enter("{\"op\":\"signal\",\"type\":3}");
    EXPECT_EQ(0, psx_lobby_leave());
    EXPECT_EQ("{\"op\":\"leave\"}", take_one());
    EXPECT_EQ(0, psx_lobby_signal_count());
    EXPECT_EQ(0, psx_lobby_ice_signal_accept());
    EXPECT_EQ(1, g_lc.join.valid);
    EXPECT_STREQ("L", g_lc.join.lobby_id);
    EXPECT_EQ(0, psx_lobby_member_count());
}

// The same ring serves the waiting room and then the session, so the launch empties it but leaves
// the switch on for the signals that follow.
TEST_F(LobbyOffline, ALaunchHandsTheSignalsToTheSession) {
    enter("{\"op\":\"joined\",\"lobby_id\":\"L\",\"host_endpoint\":\"h:1\"}");
    psx_lobby_set_ice_signal_accept(1);
    enter("{\"op\":\"signal\",\"type\":3,\"text\":\"waiting room\"}");
    // Gives last_error something to hold, so that the launch can be seen to clear it.
    enter("{\"op\":\"error\",\"code\":\"busy\"}");
    enter("{\"op\":\"launch\",\"player_count\":2,\"match_caps\":{\"input_delay\":4}}");
    EXPECT_EQ(1, psx_lobby_launch_pending());
    EXPECT_EQ(0, psx_lobby_signal_count()) << "the waiting room's signals are gone";
    EXPECT_EQ(1, psx_lobby_ice_signal_accept());
    EXPECT_STREQ("", g_lc.join.last_error);
    // The launch message names no endpoint, so the one from the join has to survive it.
    EXPECT_STREQ("h:1", g_lc.join.host_endpoint);
    EXPECT_EQ(4, psx_lobby_match_caps()->input_delay);
    enter("{\"op\":\"kicked\"}");
    EXPECT_EQ(1, psx_lobby_ice_signal_accept()) << "a pending launch keeps the intake on";
    // The kick withdraws the launch, but the switch goes off only when the launch is cleared
    // explicitly below.
    EXPECT_EQ(0, psx_lobby_launch_pending());
    psx_lobby_clear_launch_pending();
    EXPECT_EQ(0, psx_lobby_ice_signal_accept());
}

// Members for the settlement: player id, offer present, can openbios, can
// scph1001, prefers openbios.
struct SettleMember {
    const char *id;
    int offer, open, scph, prefer_open;
};

// The result is scph1001 only if every named member, and the local player when its offer is
// enabled, can run it. A known host's preference then decides; with no host known, one preference
// for openbios is enough to choose openbios.
TEST_F(LobbyOffline, TheSessionBiosEveryMemberCanRun) {
    // The fourth and fifth rows have the same members and differ only in the host. With "h" as
    // host its wish for scph1001 wins; with none, the wish of "g" gives openbios.
    const struct {
        const char *what;
        std::vector<SettleMember> members;
        const char *host;
        PsxLobbyBiosOffer local;
        int local_is_host;
        const char *expected;
    } cases[] = {
        {"no offer, no members", {}, "", {}, 0, "openbios"},
        {"all offer scph1001, the host among them", {{"h", 1, 1, 1, 0}, {"g", 1, 0, 1, 0}}, "h", {}, 0, "scph1001"},
        {"one member without an offer", {{"h", 1, 1, 1, 0}, {"g", 0, 0, 0, 0}}, "h", {}, 0, "openbios"},
        {"one prefers openbios, the host does not", {{"h", 1, 1, 1, 0}, {"g", 1, 1, 1, 1}}, "h", {}, 0, "scph1001"},
        {"one prefers openbios, no host known", {{"h", 1, 1, 1, 0}, {"g", 1, 1, 1, 1}}, "", {}, 0, "openbios"},
        {"a nameless entry is no member", {{"", 0, 0, 0, 0}, {"g", 1, 0, 1, 0}}, "", {}, 0, "scph1001"},
        {"local host offer, all can", {{"g", 1, 0, 1, 0}}, "me", {1, 1, 1, 0}, 1, "scph1001"},
        {"local host offer, a member lacks it", {{"g", 1, 1, 0, 0}}, "me", {1, 1, 1, 0}, 1, "openbios"},
        {"local offer without scph1001", {{"g", 1, 0, 1, 0}}, "g", {1, 1, 0, 0}, 0, "openbios"},
        {"local guest prefers openbios", {{"g", 1, 0, 1, 0}}, "", {1, 1, 1, 1}, 0, "openbios"},
        {"local guest, the host wants scph1001", {{"g", 1, 0, 1, 0}}, "g", {1, 1, 1, 1}, 0, "scph1001"},
    };
    // Each case is written straight into the client state, without messages. Members, host id,
    // host flag and local offer are all set again, so no case depends on the one before.
    for (const auto &c : cases) {
        g_lc.member_count = int(c.members.size());
        for (size_t i = 0; i < c.members.size(); i++) {
            PsxLobbyMember &m = g_lc.members[i];
            // Clears the whole entry first, so that fields not set below do not keep values from
            // an earlier case.
            m = PsxLobbyMember{};
            m.slot = int(i);
            std::snprintf(m.player_id, sizeof m.player_id, "%s", c.members[i].id);
            m.has_bios_offer = c.members[i].offer;
            m.can_openbios = c.members[i].open;
            m.can_scph1001 = c.members[i].scph;
            m.prefer_openbios = c.members[i].prefer_open;
        }
        std::snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "%s", c.host);
        g_lc.is_host = c.local_is_host;
        psx_lobby_set_bios_offer(&c.local);
        char bios[16];
        ASSERT_EQ(0, psx_lobby_settle_session_bios(bios, sizeof bios));
        EXPECT_STREQ(c.expected, bios) << c.what;
    }
    // Both possible names have eight letters and need nine bytes with the terminator, so this
    // buffer is one short. The call fails instead of cutting the name off.
    char small[8];
    EXPECT_EQ(-1, psx_lobby_settle_session_bios(small, sizeof small));
    EXPECT_EQ(-1, psx_lobby_settle_session_bios(nullptr, 16));
    const PsxLobbyBiosOffer neither{1, 0, 0, 0};
    psx_lobby_set_bios_offer(&neither);
    EXPECT_EQ(1, psx_lobby_bios_offer()->can_openbios) << "an enabled offer can at least use openbios";
    // Null switches the offer off altogether, unlike an enabled offer with no BIOS in it.
    psx_lobby_set_bios_offer(nullptr);
    EXPECT_EQ(0, psx_lobby_bios_offer()->enabled);
}

// The clock function takes no arguments, so its time, in seconds, lives here where the test can
// move it.
int64_t g_now = 1000;
int64_t steered_clock() { return g_now; }

TEST_F(LobbyOffline, TurnCredentialsLiveUntilTheirLifetimeEnds) {
    // The clock must be in place before the credentials arrive, because their lifetime counts from
    // the time of arrival.
    lobby_set_wall_clock(steered_clock);
    g_now = 1000;
    enter(
        "{\"op\":\"turn_credentials\",\"ok\":true,\"turn_host\":\"t\",\"username\":\"u\",\"password\":\"p\","
        "\"ttl_secs\":120}");
    const PsxLobbyTurnCredentials *t = psx_lobby_turn_credentials();
    ASSERT_EQ(1, t->valid);
    // The reply names no ports, so both fall back to 3478, the standard port for STUN and TURN.
    EXPECT_EQ(3478, t->turn_port);
    EXPECT_EQ(3478, t->stun_port);
    EXPECT_EQ(120u, t->lifetime_secs);
    // They arrived at 1000 and last 120 s, so they end at 1120 and renewal starts at 1060. One
    // second earlier the request reports success but sends nothing.
    g_now = 1059;
    EXPECT_EQ(0, psx_lobby_request_turn_credentials());
    EXPECT_TRUE(take().empty()) << "fresh at T + 59";
    g_now = 1060;
    EXPECT_EQ(0, psx_lobby_request_turn_credentials());
    EXPECT_EQ("{\"op\":\"get_turn_credentials\"}", take_one()) << "asked again 60 s before the end";
    // The old credentials remain usable while the new ones are awaited.
    EXPECT_EQ(1, psx_lobby_turn_credentials()->valid);
    g_now = 1120;
    // Nothing else runs after the clock moves, so it is the getter that notices the end. It also
    // drops the mark of the unanswered request, so a new one is not held back.
    EXPECT_EQ(0, psx_lobby_turn_credentials()->valid) << "cleared at T + 120";
    EXPECT_EQ(0, g_lc.turn_pending);
    EXPECT_STREQ("", psx_lobby_turn_credentials()->password);

    // The first reply has no password and the second says ok is false; either is enough to leave
    // the credentials invalid.
    const char *incomplete[] = {
        "{\"op\":\"turn_credentials\",\"ok\":true,\"turn_host\":\"t\",\"username\":\"u\"}",
        "{\"op\":\"turn_credentials\",\"ok\":false,\"turn_host\":\"t\",\"username\":\"u\",\"password\":\"p\"}",
    };
    for (const char *msg : incomplete) {
        enter(msg);
        EXPECT_EQ(0, psx_lobby_turn_credentials()->valid) << msg;
    }
    enter("{\"op\":\"turn_credentials\",\"ok\":true,\"turn_host\":\"t\",\"username\":\"u\",\"password\":\"p\"}");
    // Without ttl_secs the lifetime is one day, 24 * 3600 s.
    EXPECT_EQ(86400u, psx_lobby_turn_credentials()->lifetime_secs);
    // These credentials arrived at 1120. At 900 their age would be negative, so they are dropped
    // and not kept for longer than their lifetime.
    g_now = 900;
    EXPECT_EQ(0, psx_lobby_turn_credentials()->valid) << "a clock that went back";
    // Without a connection the request fails, in contrast to the 0 returned when fresh credentials
    // make it unnecessary.
    g_lc.connected = 0;
    EXPECT_EQ(-1, psx_lobby_request_turn_credentials());
}

}  // namespace
