// The lobby's JSON messages: the writer's escaping, the reader that finds a
// key only where it stands as a key, and a lobby created against the
// stand-in service that another player joins, readies and leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "netplay/psx_lobby_client.h"
#include "netplay/psx_lobby_internal.h"
#include "netplay/psx_lobby_json.h"
#include "netplay/vlox_platform.h"
#include "service_process.h"

namespace {

TEST(LobbyJson, WriterEscapesStrings) {
    LobbyJsonWriter w("hello");
    // The input mixes the cases the writer must tell apart: a quote, a backslash and newline,
    // return and tab get a backslash escape, the control byte 0x01 is dropped, and the two UTF-8
    // bytes of the accented letter pass through unchanged.
    w.str("display_name", "a\"b\\c\nd\re\tf\x01g\xc3\xa9").num("n", -3).boolean("b", 1);
    EXPECT_EQ("{\"op\":\"hello\",\"display_name\":\"a\\\"b\\\\c\\nd\\re\\tf" "g\xc3\xa9\",\"n\":-3,\"b\":true}",
              w.done());
    PsxLobbyMatchCaps caps = lobby_reset_caps();
    caps.valid = 1;
    // Caps text is filtered as it is written: the language loses its space and exclamation mark
    // and comes out as ptBR, while the session_bios value "other" is written as an empty string.
    std::snprintf(caps.language, sizeof caps.language, "pt BR!");
    std::snprintf(caps.session_bios, sizeof caps.session_bios, "other");
    const std::string json = append_match_caps_json(caps);
    EXPECT_EQ(0u, json.find("{\"v\":1,\"aspect_num\":4,\"aspect_den\":3,"));
    EXPECT_NE(std::string::npos, json.find("\"language\":\"ptBR\",\"session_bios\":\"\"}"));
    EXPECT_EQ("{\"op\":\"set_match_caps\",\"match_caps\":" + json + "}",
              LobbyJsonWriter("set_match_caps").raw("match_caps", json).done())
        << "an object as the last value still closes the message";
    // An empty language is not written as empty; it falls back to en.
    caps.language[0] = 0;
    EXPECT_NE(std::string::npos, append_match_caps_json(caps).find("\"language\":\"en\""));
}

TEST(LobbyJson, KeysInsideValuesAreNotKeys) {
    // The first display name holds an escaped quote, a fake player_count of 9 and an opening
    // brace, and the second holds a closing brace and bracket. A reader that searched for raw text
    // or counted braces inside strings would go wrong on both.
    const char *text =
        "{\"op\":\"lobby_update\",\"slots\":[{\"slot\":0,\"player_id\":\"p1\",\"display_name\":\"player_count\\\":9,{\"},"
        "{\"slot\":1,\"player_id\":\"p2\",\"display_name\":\"}]\"}],\"player_count\":2}";
    EXPECT_EQ(2, lobby_json_int(text, "player_count", -1));
    // A key that is absent gives the caller's fallback, here -1.
    EXPECT_EQ(-1, lobby_json_int(text, "max_slots", -1));
    char name[64];
    // display_name stands only inside the slot objects, so the lookup also finds nested keys and
    // returns the first one, unescaped.
    ASSERT_EQ(1, lobby_json_string(text, "display_name", name, sizeof name));
    EXPECT_STREQ("player_count\":9,{", name);
    std::vector<std::string> objects;
    // The callback captures nothing, so the vector reaches it through the user pointer.
    lobby_json_each_object(
        text, "slots", 768, 8,
        [](const std::string &o, int, void *user) { static_cast<std::vector<std::string> *>(user)->push_back(o); },
        &objects);
    ASSERT_EQ(2u, objects.size());
    ASSERT_EQ(1, lobby_json_string(objects[1].c_str(), "display_name", name, sizeof name));
    EXPECT_STREQ("}]", name);
    EXPECT_EQ(1, lobby_json_bool("{\"a\": true}", "a", -1));
    // A quoted true is not a boolean and gives the fallback, whereas a quoted number in the
    // integer reader gives 0 even though the fallback is -1.
    EXPECT_EQ(-1, lobby_json_bool("{\"a\":\"true\"}", "a", -1));
    EXPECT_EQ(0, lobby_json_int("{\"a\":\"7\"}", "a", -1)) << "not a number";
}

// The stand-in service on free loopback ports.
struct LobbyService {
    ServiceProcess process;
    int ws_port = 0;
    // Port 0 lets the system choose, so the constructor reads output until a line such as
    // "listening ws=40001" yields the port. If the process fails to start or its output ends
    // first, ws_port stays 0, which the test checks before using url().
    LobbyService() {
        std::string line;
        if (process.start({PSX_SYSTEM_PYTHON3, PSX_LOBBY_SERVICE, "--ws-port", "0"}))
            while (process.read_line(line) && std::sscanf(line.c_str(), "listening ws=%d", &ws_port) != 1) {
            }
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(ws_port) + "/"; }
};

// The client handles messages only while it is pumped, so each wait has to go through here. The
// timeout adds up the sleeps alone: 5000 ms means 1000 rounds, and time spent in the pump or the
// condition comes on top.
bool pump_until(const std::function<bool()> &cond, int timeout_ms = 5000) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
        psx_lobby_pump();
        if (cond()) return true;
        vlox_os_sleep_micros(5000);
    }
    return false;
}

TEST(LobbyProtocol, AnotherPlayerJoinsReadiesAndLeaves) {
    LobbyService service;
    ASSERT_NE(0, service.ws_port) << "the stand-in lobby service did not start";
    const std::string host_name = "Host \"{[\\";
    psx_lobby_set_display_name(host_name.c_str());
    ASSERT_EQ(0, psx_lobby_connect(service.url().c_str()));
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != 0; }));
    EXPECT_EQ(-1, psx_lobby_set_ready(1)) << "not in a lobby";
    PsxLobbyMatchCaps caps = lobby_reset_caps();
    caps.valid = 1;
    caps.input_delay = 3;
    ASSERT_EQ(0, psx_lobby_create("Room", "Demo", "1.0", nullptr, nullptr, &caps));
    // The lambda after the assertion runs only when the wait fails, and then adds the service's
    // output to the message.
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; })) << [&] {
        std::string all;
        for (const std::string &l : service.process.lines()) all += l + "\n";
        return all;
    }();
    EXPECT_EQ(1, psx_lobby_is_host());
    // This pointer is kept for the rest of the test: player_count read through it later becomes 2
    // and then 1 as the guest comes and goes.
    const PsxLobbyJoinInfo *join = psx_lobby_join_info();
    EXPECT_EQ(1, join->valid);
    EXPECT_EQ(0, join->local_slot);
    EXPECT_STREQ("127.0.0.1:7777", join->host_endpoint);
    EXPECT_STREQ(psx_lobby_player_id(), psx_lobby_host_player_id());
    EXPECT_EQ(3, psx_lobby_match_caps()->input_delay);
    ASSERT_EQ(1, psx_lobby_member_count());
    PsxLobbyMember me{};
    ASSERT_EQ(1, psx_lobby_member_get(0, &me));
    EXPECT_EQ(host_name, me.display_name) << "read back byte for byte";

    // Written without escaping, this name would close its own string and add a player_count of 7
    // to the message.
    const std::string guest_name = "player_count\":7,\"x{";
    ServiceProcess peer;
    ASSERT_TRUE(peer.start({PSX_SYSTEM_PYTHON3, PSX_NETPLAY_TEST_DIR "/lobby_peer.py", service.url(),
                            join->lobby_id, guest_name}));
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
    // The guest is ready but the host is not yet, so the lobby as a whole is not.
    EXPECT_EQ(0, psx_lobby_all_ready());
    ASSERT_EQ(0, psx_lobby_set_ready(1));
    ASSERT_TRUE(pump_until([] { return psx_lobby_local_ready() == 1; }));
    ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 1; }));
    EXPECT_EQ(1, join->player_count);
    std::string line;
    EXPECT_TRUE(peer.read_line(line) && line == "joined 1") << line;

    EXPECT_EQ(0, psx_lobby_leave());
    // Leaving takes effect locally at once: nothing is pumped between the call and this check.
    EXPECT_EQ(0, psx_lobby_in_lobby());
    psx_lobby_disconnect();
    psx_lobby_set_display_name("");
    psx_lobby_set_game_identity(nullptr, nullptr);
}

// Messages are handed straight to the handler, so no service is needed and the order of the calls
// alone sets the state each check relies on.
TEST(LobbyProtocol, ErrorsAndTheRemoteLeave) {
    g_lc.in_lobby = 0;
    g_lc.join.valid = 1;
    lobby_handle_message("{\"op\":\"error\",\"code\":\"other\"}");
    EXPECT_EQ(0, g_lc.join.valid) << "any error outside a lobby";
    EXPECT_STREQ("other", g_lc.join.last_error);
    lobby_handle_message("{\"op\":\"joined\",\"lobby_id\":\"L\",\"slots\":[]}");
    EXPECT_EQ(1, psx_lobby_in_lobby());
    EXPECT_EQ(1, g_lc.join.local_slot) << "joined without local_slot";
    EXPECT_EQ(2, g_lc.join.player_count);
    // The update carries max_slots but no player_count, so the count of 2 set by the joined
    // message has to survive.
    lobby_handle_message("{\"op\":\"lobby_update\",\"max_slots\":4}");
    EXPECT_EQ(2, g_lc.join.player_count) << "kept when absent";
    lobby_handle_message("{\"op\":\"error\",\"code\":\"busy\"}");
    EXPECT_EQ(1, g_lc.join.valid) << "another code inside a lobby only records the text";
    // Unlike busy, the code full invalidates the join record even inside a lobby.
    lobby_handle_message("{\"op\":\"error\",\"code\":\"full\"}");
    EXPECT_EQ(0, g_lc.join.valid);
    lobby_handle_message("{\"op\":\"kicked\"}");
    EXPECT_EQ(0, psx_lobby_in_lobby());
    EXPECT_STREQ("", g_lc.join.lobby_id);
    // The client state is global to the process, so it is reset here to keep these hand-fed
    // messages from reaching a later test.
    lobby_client_reset_keep_identity();
}

}  // namespace
