// The lobby's JSON messages: the writer's escaping, the reader that finds a
// key only where it stands as a key, and a lobby created against the
// stand-in service that another player joins, readies and leaves.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/lobby/psx_lobby_internal.h"
#include "netplay/lobby/psx_lobby_json.h"
#include "netplay/transport/vlox_platform.h"
#include "tests/netplay/lobby_service.h"
#include "tests/netplay/service_process.h"
#include "tests/support/free_port.h"

namespace {

TEST(LobbyJson, WriterEscapesStrings) {
    LobbyJsonWriter w("hello");
    // Quote, backslash, newline, carriage return and tab each turn into a two-character escape.
    // The control byte 0x01 is dropped rather than escaped, and the two UTF-8 bytes after the g
    // pass through unchanged.
    w.str("display_name", "a\"b\\c\nd\re\tf\x01g\xc3\xa9").num("n", -3).boolean("b", 1);
    EXPECT_EQ(
        "{\"op\":\"hello\",\"display_name\":\"a\\\"b\\\\c\\nd\\re\\tf"
        "g\xc3\xa9\",\"n\":-3,\"b\":true}",
        w.done());
    // The reset capabilities start at a 4:3 aspect, which the prefix check below relies on. The
    // language loses its space and exclamation mark, so "pt BR!" is written as "ptBR", and the
    // session BIOS value "other" is written as an empty string.
    PsxLobbyMatchCaps caps = lobby_reset_caps();
    caps.valid = 1;
    std::snprintf(caps.language, sizeof caps.language, "pt BR!");
    std::snprintf(caps.session_bios, sizeof caps.session_bios, "other");
    const std::string json = append_match_caps_json(caps);
    EXPECT_EQ(0u, json.find("{\"v\":1,\"aspect_num\":4,\"aspect_den\":3,"));
    EXPECT_NE(std::string::npos, json.find("\"language\":\"ptBR\",\"session_bios\":\"\"}"));
    EXPECT_EQ("{\"op\":\"set_match_caps\",\"match_caps\":" + json + "}",
              LobbyJsonWriter("set_match_caps").raw("match_caps", json).done())
        << "an object as the last value still closes the message";
    // An empty language is never sent as such: the writer puts "en" in its place.
    caps.language[0] = 0;
    EXPECT_NE(std::string::npos, append_match_caps_json(caps).find("\"language\":\"en\""));
}

TEST(LobbyJson, KeysInsideValuesAreNotKeys) {
    // The first name decodes to player_count":9,{ and the second to }]. A reader that ignored
    // string boundaries could take 9 for the count, or end the slots array inside the second name.
    // The real player_count stands last, so the reader has to get past both names to find it.
    const char *text =
        "{\"op\":\"lobby_update\",\"slots\":[{\"slot\":0,\"player_id\":\"p1\",\"display_name\":\"player_count\\\":9,{"
        "\"},"
        "{\"slot\":1,\"player_id\":\"p2\",\"display_name\":\"}]\"}],\"player_count\":2}";
    EXPECT_EQ(2, lobby_json_int(text, "player_count", -1));
    // The last argument is what comes back when the key is absent.
    EXPECT_EQ(-1, lobby_json_int(text, "max_slots", -1));
    char name[64];
    ASSERT_EQ(1, lobby_json_string(text, "display_name", name, sizeof name));
    EXPECT_STREQ("player_count\":9,{", name);
    std::vector<std::string> objects;
    // The callback is a plain function pointer, so the lambda can capture nothing and the vector
    // travels through the user pointer.
    lobby_json_each_object(
        text, "slots", 768, 8,
        [](const std::string &o, int, void *user) { static_cast<std::vector<std::string> *>(user)->push_back(o); },
        &objects);
    ASSERT_EQ(2u, objects.size());
    ASSERT_EQ(1, lobby_json_string(objects[1].c_str(), "display_name", name, sizeof name));
    EXPECT_STREQ("}]", name);
    EXPECT_EQ(1, lobby_json_bool("{\"a\": true}", "a", -1));
    EXPECT_EQ(-1, lobby_json_bool("{\"a\":\"true\"}", "a", -1));
    // A value of the wrong type is handled differently by the two readers: a quoted "true" gives
    // the bool reader's fallback of -1, while a quoted "7" gives the int reader's 0 and not its
    // fallback.
    EXPECT_EQ(0, lobby_json_int("{\"a\":\"7\"}", "a", -1)) << "not a number";
}

// A loopback game endpoint on a port that was free a moment ago.
std::string free_bind() { return "127.0.0.1:" + std::to_string(psx_test::free_loopback_port(SOCK_DGRAM)); }

TEST(LobbyProtocol, AnotherPlayerJoinsReadiesAndLeaves) {
    LobbyService service;
    ASSERT_NE(0, service.ws_port) << "the stand-in lobby service did not start";
    // Quote, brace, bracket and backslash are the characters that need escaping or that could
    // upset a scan for objects, so the name has to survive the whole trip to the service and back.
    const std::string host_name = "Host \"{[\\";
    psx_lobby_set_display_name(host_name.c_str());
    ASSERT_EQ(0, psx_lobby_connect(service.url().c_str()));
    // A connect that returns 0 does not yet mean the player is known to the service. The id fills
    // in only while messages are pumped, and the steps below depend on it.
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != 0; }));
    EXPECT_EQ(-1, psx_lobby_set_ready(1)) << "not in a lobby";
    PsxLobbyMatchCaps caps = lobby_reset_caps();
    caps.valid = 1;
    caps.input_delay = 3;
    // A bind of its own: the member ping binds it, and the default game port
    // belongs to the LAN lobby's tests.
    const std::string bind = free_bind();
    ASSERT_EQ(0, psx_lobby_create("Room", "Demo", "1.0", nullptr, bind.c_str(), &caps));
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; })) << [&] {
        std::string all;
        for (const std::string &l : service.process.lines()) all += l + "\n";
        return all;
    }();
    EXPECT_EQ(1, psx_lobby_is_host());
    // This pointer is kept for the rest of the test and reads the client's live record: the same
    // player_count shows 2 once the guest is in and 1 after it has left.
    const PsxLobbyJoinInfo *join = psx_lobby_join_info();
    EXPECT_EQ(1, join->valid);
    EXPECT_EQ(0, join->local_slot);
    EXPECT_EQ(bind, join->host_endpoint);
    EXPECT_STREQ(psx_lobby_player_id(), psx_lobby_host_player_id());
    EXPECT_EQ(3, psx_lobby_match_caps()->input_delay);
    ASSERT_EQ(1, psx_lobby_member_count());
    PsxLobbyMember me{};
    ASSERT_EQ(1, psx_lobby_member_get(0, &me));
    EXPECT_EQ(host_name, me.display_name) << "read back byte for byte";

    const std::string guest_name = "player_count\":7,\"x{";
    ServiceProcess peer;
    ASSERT_TRUE(peer.start(
        {PSX_SYSTEM_PYTHON3, PSX_NETPLAY_TEST_DIR "/lobby_peer.py", service.url(), join->lobby_id, guest_name}));
    // Waiting for the ready flag, and not just for a second member, covers both of the guest's
    // steps, since a player can be listed before it is ready.
    ASSERT_TRUE(pump_until([] {
        PsxLobbyMember m{};
        return psx_lobby_member_get(1, &m) && m.ready;
    }));
    PsxLobbyMember guest{};
    ASSERT_EQ(1, psx_lobby_member_get(1, &guest));
    EXPECT_EQ(guest_name, guest.display_name);
    EXPECT_EQ(1, guest.slot);
    EXPECT_EQ(2, join->player_count) << "the guest's name changes no other field";
    EXPECT_EQ(2, join->max_slots);
    // The guest is ready but the host is not, so the lobby as a whole is not.
    EXPECT_EQ(0, psx_lobby_all_ready());
    ASSERT_EQ(0, psx_lobby_set_ready(1));
    // The return value of 0 is not taken as proof of the change; the test pumps until the client's
    // own state shows it.
    ASSERT_TRUE(pump_until([] { return psx_lobby_local_ready() == 1; }));
    ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 1; }));
    EXPECT_EQ(1, join->player_count);
    std::string line;
    EXPECT_TRUE(peer.read_line(line) && line == "joined 1") << line;

    // Leaving takes effect locally at once, so the next check needs no pumping. The name and game
    // identity are reset by hand because the client's state is shared by the whole process and
    // later tests would inherit them.
    EXPECT_EQ(0, psx_lobby_leave());
    EXPECT_EQ(0, psx_lobby_in_lobby());
    psx_lobby_disconnect();
    psx_lobby_set_display_name("");
    psx_lobby_set_game_identity(nullptr, nullptr);
}

// The member rows as one text: "slot|player id|name|ready|bios offer" each.
std::string member_rows() {
    std::string rows;
    for (int i = 0; i < psx_lobby_member_count(); i++) {
        PsxLobbyMember m{};
        psx_lobby_member_get(i, &m);
        // A ready guest in slot 1 whose two BIOS flags are set gives "1|id|name|1|11;". Names go
        // in unescaped, which is fine because the rows are only compared whole and never split
        // again.
        rows += std::to_string(m.slot) + "|" + m.player_id + "|" + m.display_name + "|" + std::to_string(m.ready) +
                "|" + std::to_string(m.has_bios_offer) + std::to_string(m.can_scph1001) + ";";
    }
    return rows;
}

// The signals the pump delivered, "type|flag|text" each. The waiting room's
// ICE probe takes the queued ones for itself (its own descriptions and
// candidates travel beside the test's), so the test watches the messages.
std::vector<std::string> s_signals;

void tap_signals(const char *text, void *) {
    // The tap receives the raw message, so the fields are read with the same JSON reader the tests
    // exercise. Messages with another op are passed over.
    char op[16], body[2048];
    if (!lobby_json_string(text, "op", op, sizeof op) || std::strcmp(op, "signal") != 0) return;
    lobby_json_string(text, "text", body, sizeof body);
    s_signals.push_back(std::to_string(lobby_json_int(text, "type", 0)) + "|" +
                        std::to_string(lobby_json_int(text, "flag", 0)) + "|" + body);
}

// Pumps until the signal "type|flag|text" arrives.
bool signal_arrives(const std::string &expected) {
    // The search covers everything recorded so far, so a signal that arrived before this call
    // still counts, and the probe's own signals in between do no harm.
    return pump_until([&] { return std::find(s_signals.begin(), s_signals.end(), expected) != s_signals.end(); });
}

// Each string looks like a piece of a message. The guest's signal holds a backslash followed by
// the letter n, not a newline, so unescaping it twice would show up as a changed text.
const char *const kGuestName = "{\"player_count\":5,\"slots\":[{";
const char *const kHostName = "Host\\ \"}]";
const char *const kHostSignal = "candidate\t\"a\" {b}";
const char *const kGuestSignal = "answer\\n}";

// The second player, in a child process with a client of its own: joins,
// readies with a BIOS offer, waits for the host's capabilities and signal,
// answers it and leaves. Writes what it saw, one line each, to `out`.
void guest_player(const std::string &url, const std::string &lobby_id, FILE *out) {
    psx_lobby_disconnect();  // the parent's connection is not this player's
    psx_lobby_set_display_name(kGuestName);
    psx_lobby_set_game_identity("Demo", "1.0");
    // Each step runs only if the one before it worked. A failure is carried in ok to the report,
    // where it appears as "signal none" or "done 0", because a failed assertion in this child
    // process would not reach the parent's test result.
    bool ok = psx_lobby_connect(url.c_str()) == 0 && pump_until([] { return psx_lobby_player_id()[0] != 0; }) &&
              psx_lobby_join(lobby_id.c_str(), nullptr, free_bind().c_str()) == 0 &&
              pump_until([] { return psx_lobby_in_lobby(); });
    // The offer is set before readying because the host compares the member rows as soon as it
    // sees the ready flag, and expects the offer to be in them.
    const PsxLobbyBiosOffer offer{1, 0, 1, 0};
    psx_lobby_set_bios_offer(&offer);
    // Accepting signals and installing the tap must also come before readying: the host sends its
    // signal once it sees this player ready, and an earlier one would go unrecorded.
    psx_lobby_set_ice_signal_accept(1);
    lobby_set_message_tap(tap_signals, nullptr);
    ok = ok && psx_lobby_set_ready(1) == 0;
    const std::string signal = "3|0|" + std::string(kHostSignal);
    std::fprintf(out, "signal %s\n", ok && signal_arrives(signal) ? signal.c_str() : "none");
    ok = ok && pump_until([] { return psx_lobby_match_caps()->input_delay == 5; });
    std::fprintf(out, "caps %d %s\n", psx_lobby_match_caps()->input_delay, psx_lobby_match_caps()->language);
    std::fprintf(out, "slot %d host %d count %d\n", psx_lobby_join_info()->local_slot, psx_lobby_is_host(),
                 psx_lobby_join_info()->player_count);
    std::fprintf(out, "members %s\n", member_rows().c_str());
    ok = ok && psx_lobby_send_signal(7, 1, kGuestSignal) == 0;
    pump_until([] { return false; }, 200);  // the answer goes out before the leave
    ok = ok && psx_lobby_leave() == 0;
    pump_until([] { return false; }, 200);
    std::fprintf(out, "done %d\n", ok);
    // The child ends with _exit, which does not flush stdio buffers; without this flush the report
    // could be lost.
    std::fflush(out);
}

TEST(LobbyProtocol, TwoClientsSeeEachOtherExactly) {
    // The service process takes its copy of the environment when it starts, so the variable is
    // needed only around the constructor and is removed right after it.
    setenv("LOBBY_TURN_SECRET", "lobby-test-secret", 1);
    LobbyService service({"--turn-host", "127.0.0.1", "--turn-port", "3479", "--ttl", "600"});
    unsetenv("LOBBY_TURN_SECRET");
    ASSERT_NE(0, service.ws_port) << "the stand-in lobby service did not start";
    psx_lobby_set_display_name(kHostName);
    ASSERT_EQ(0, psx_lobby_connect(service.url().c_str()));
    ASSERT_TRUE(pump_until([] { return psx_lobby_turn_credentials()->valid == 1; }));
    const PsxLobbyTurnCredentials *turn = psx_lobby_turn_credentials();
    EXPECT_STREQ("127.0.0.1", turn->turn_host);
    EXPECT_EQ(3479, turn->turn_port);
    // The port and the lifetime are the values given on the service's command line above, which
    // shows that they travel through the credentials message unchanged.
    EXPECT_EQ(600u, turn->lifetime_secs);
    EXPECT_NE(nullptr, std::strstr(turn->username, psx_lobby_player_id()));
    EXPECT_NE(0, turn->password[0]);
    ASSERT_EQ(0, psx_lobby_create("Room", "Demo", "1.0", nullptr, free_bind().c_str(), nullptr));
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; }));
    const std::string host_id = psx_lobby_player_id();
    const std::string lobby_id = psx_lobby_join_info()->lobby_id;

    int report[2];
    ASSERT_EQ(0, pipe(report));
    // The client keeps its state in globals, so a second player needs a process of its own. The
    // pipe is made before the fork so that both sides hold its ends.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        guest_player(service.url(), lobby_id, fdopen(report[1], "w"));
        // Leaving with _exit skips the destructors and the test runner's own exit work, which
        // belong to the parent; the child holds only copies of those objects.
        _exit(0);
    }
    // The parent must give up its write end, or the read loop below would never see the end of the
    // pipe and would hang.
    close(report[1]);

    std::string guest_id;
    ASSERT_TRUE(pump_until([&] {
        PsxLobbyMember m{};
        if (psx_lobby_member_get(1, &m) && m.ready) guest_id = m.player_id;
        return !guest_id.empty();
    }));
    // The host has neither readied nor made a BIOS offer, hence "0|00", while the guest shows
    // "1|11". The child reports the same rows from its side, and they are compared again at the
    // end.
    EXPECT_EQ("0|" + host_id + "|" + kHostName + "|0|00;1|" + guest_id + "|" + kGuestName + "|1|11;", member_rows());
    EXPECT_EQ(2, psx_lobby_join_info()->player_count) << "the guest's name changes no other field";
    EXPECT_EQ(2, psx_lobby_join_info()->max_slots);
    EXPECT_EQ(1, psx_lobby_is_host());
    psx_lobby_set_ice_signal_accept(1);
    lobby_set_message_tap(tap_signals, nullptr);
    // The guest answers only after it has seen both this signal and an input delay of 5, so the
    // signal and the capabilities must both go out before the wait for the answer.
    ASSERT_EQ(0, psx_lobby_send_signal(3, 0, kHostSignal));
    PsxLobbyMatchCaps caps = lobby_reset_caps();
    caps.valid = 1;
    caps.input_delay = 5;
    std::snprintf(caps.language, sizeof caps.language, "fr");
    ASSERT_EQ(0, psx_lobby_set_match_caps(&caps));
    EXPECT_TRUE(signal_arrives(std::string("7|1|") + kGuestSignal));
    lobby_set_message_tap(nullptr, nullptr);
    ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 1; })) << "the guest left";
    EXPECT_EQ(1, psx_lobby_join_info()->player_count);

    std::string seen;
    char chunk[512];
    // The loop ends when the child closes its end by exiting. The guest has already left the lobby
    // by then, so a blocking read without pumping holds up nothing.
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) seen.append(chunk, size_t(n));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ("signal 3|0|" + std::string(kHostSignal) + "\ncaps 5 fr\nslot 1 host 0 count 2\nmembers 0|" + host_id +
                  "|" + kHostName + "|0|00;1|" + guest_id + "|" + kGuestName + "|1|11;\ndone 1\n",
              seen);
    psx_lobby_leave();
    psx_lobby_disconnect();
    // The service's output is searched for complaints about malformed messages, so a message that
    // it could not parse fails the test even if the players got along without it.
    for (const std::string &line : service.process.lines()) EXPECT_EQ(std::string::npos, line.find("not JSON")) << line;
    psx_lobby_set_display_name("");
    psx_lobby_set_game_identity(nullptr, nullptr);
}

TEST(LobbyProtocol, ErrorsAndTheRemoteLeave) {
    // No service runs here: the state is set by hand and messages go straight to the handler,
    // which makes the outcome of each one visible without pumping.
    g_lc.in_lobby = 0;
    g_lc.join.valid = 1;
    lobby_handle_message("{\"op\":\"error\",\"code\":\"other\"}");
    EXPECT_EQ(0, g_lc.join.valid) << "any error outside a lobby";
    EXPECT_STREQ("other", g_lc.join.last_error);
    // With no local_slot and an empty slots array, the handler falls back to slot 1 and a count of
    // 2, the position of a guest joining a host.
    lobby_handle_message("{\"op\":\"joined\",\"lobby_id\":\"L\",\"slots\":[]}");
    EXPECT_EQ(1, psx_lobby_in_lobby());
    EXPECT_EQ(1, g_lc.join.local_slot) << "joined without local_slot";
    EXPECT_EQ(2, g_lc.join.player_count);
    lobby_handle_message("{\"op\":\"lobby_update\",\"max_slots\":4}");
    EXPECT_EQ(2, g_lc.join.player_count) << "kept when absent";
    lobby_handle_message("{\"op\":\"error\",\"code\":\"busy\"}");
    EXPECT_EQ(1, g_lc.join.valid) << "another code inside a lobby only records the text";
    // Unlike "busy", the code "full" invalidates the join information even while the client is in
    // a lobby.
    lobby_handle_message("{\"op\":\"error\",\"code\":\"full\"}");
    EXPECT_EQ(0, g_lc.join.valid);
    lobby_handle_message("{\"op\":\"kicked\"}");
    EXPECT_EQ(0, psx_lobby_in_lobby());
    EXPECT_STREQ("", g_lc.join.lobby_id);
    // The messages above changed the global client state directly, so it is reset here to keep it
    // from leaking into later tests.
    lobby_client_reset_keep_identity();
}

}  // namespace
