// The launcher's netplay table as the lobby views call it: the slot order,
// the lobby queries over LAN seats and online members, the host's seat
// actions and their refusals, the lobby list's merge of online and LAN
// lobbies, the match settings' clamps, and the player's name and lobby URL
// in settings.toml.
#include <gtest/gtest.h>

#include <cstring>

#include "config/settings/user_settings.h"
#include "tests/netplay/launcher_netplay_fixture.h"

namespace {

using Slots = void *const *;

// The launcher's table is a fixed row of pointers, so an entry's position is part of the
// interface. Inserting or reordering one shifts the others, and this test fails at each slot that
// no longer matches.
TEST_F(LauncherNetplayTest, EveryOperationSitsInItsSlotAndTheTrailingSlotsAreNull) {
    const TovrelLauncherCNetplayCallbacks &t = table();
    // Reading the struct as an array works as long as its members are all of pointer size; a
    // member of another size would shift the slots behind it.
    const Slots slots = reinterpret_cast<Slots>(&t);
    // The expected order, written out by hand rather than taken from the struct. Slot 0 is null
    // and holds no operation.
    const void *expected[46] = {
        nullptr,
        reinterpret_cast<void *>(qe_np_default_url),
        reinterpret_cast<void *>(qe_np_set_lobby_url),
        reinterpret_cast<void *>(qe_np_connect),
        reinterpret_cast<void *>(qe_np_connected),
        reinterpret_cast<void *>(qe_np_pump),
        reinterpret_cast<void *>(qe_np_set_player_name),
        reinterpret_cast<void *>(qe_np_player_name),
        reinterpret_cast<void *>(qe_np_request_list),
        reinterpret_cast<void *>(qe_np_list_count),
        reinterpret_cast<void *>(qe_np_list_get),
        reinterpret_cast<void *>(qe_np_local_ip),
        reinterpret_cast<void *>(qe_np_external_ip),
        reinterpret_cast<void *>(qe_np_create),
        reinterpret_cast<void *>(qe_np_join),
        reinterpret_cast<void *>(qe_np_leave),
        reinterpret_cast<void *>(qe_np_in_lobby),
        reinterpret_cast<void *>(qe_np_is_host),
        reinterpret_cast<void *>(qe_np_member_count),
        reinterpret_cast<void *>(qe_np_member_get),
        reinterpret_cast<void *>(qe_np_move_member),
        reinterpret_cast<void *>(qe_np_local_ready),
        reinterpret_cast<void *>(qe_np_all_ready),
        reinterpret_cast<void *>(qe_np_set_ready),
        reinterpret_cast<void *>(qe_np_request_start),
        reinterpret_cast<void *>(qe_np_launch_pending),
        reinterpret_cast<void *>(qe_np_clear_launch_pending),
        reinterpret_cast<void *>(qe_np_fill_launch),
        reinterpret_cast<void *>(qe_np_local_address_get),
        reinterpret_cast<void *>(qe_np_kick_member),
        reinterpret_cast<void *>(qe_np_last_error),
        reinterpret_cast<void *>(qe_np_clear_last_error),
        reinterpret_cast<void *>(qe_np_input_delay_get),
        reinterpret_cast<void *>(qe_np_input_delay_set),
        reinterpret_cast<void *>(qe_np_force_input_relay_get),
        reinterpret_cast<void *>(qe_np_force_input_relay_set),
        reinterpret_cast<void *>(qe_np_lobby_max_slots),
        reinterpret_cast<void *>(qe_np_force_turn_get),
        reinterpret_cast<void *>(qe_np_force_turn_set),
        reinterpret_cast<void *>(qe_np_rollback_get),
        reinterpret_cast<void *>(qe_np_rollback_set),
        reinterpret_cast<void *>(qe_np_input_prediction_get),
        reinterpret_cast<void *>(qe_np_input_prediction_set),
        reinterpret_cast<void *>(qe_np_multitap_analog_get),
        reinterpret_cast<void *>(qe_np_multitap_analog_set),
        reinterpret_cast<void *>(qe_np_connecting),
    };
    for (int i = 0; i < 46; i++) EXPECT_EQ(expected[i], slots[i]) << "slot " << i;
    // The remaining 21 slots, 46 to 66, must be null. A new operation placed there needs an entry
    // above and both bounds moved.
    for (int i = 46; i < 67; i++) EXPECT_EQ(nullptr, slots[i]) << "slot " << i;

    struct {
        int players;
        // Only games for two to four players get the table; with 1 or 5 the pointer is null and
        // netplay_enabled is 0, so the two fields must agree.
        bool table;
    } games[] = {{1, false}, {2, true}, {4, true}, {5, false}};
    for (const auto &g : games) {
        TovrelLauncherCGameInfo info{};
        qe_fill_psx_launcher_game_info(&info, "Demo", "", g.players, false, false, false, 1, nullptr, 0, 0);
        EXPECT_EQ(g.table ? &t : nullptr, info.netplay) << g.players << " players";
        EXPECT_EQ(g.table ? 1 : 0, info.netplay_enabled) << g.players << " players";
    }
    qe_launcher_adapter_reset();
}

TEST_F(LauncherNetplayTest, TheHostsSeatActionsRefuseWithoutTouchingTheLobby) {
    QeLanLobbyState s = host_lobby(4);
    s.slot_names[2] = "Guest";
    s.slot_ids[2] = "guest-id";
    ASSERT_TRUE(qe_np_write_lan_state(s));
    // The whole file is compared as text, so a refusal that rewrote any field of the lobby would
    // show.
    const std::string before = psx_test::read_text(qe_np_lan_file());
    struct {
        const char *what;
        // The calls run while the array is being built, in the order listed, so the one comparison
        // after the loop covers all eight of them.
        int result;
    } refused[] = {
        {"move 0 to 2", qe_np_move_member(nullptr, 0, 2)},
        {"move 2 to 0", qe_np_move_member(nullptr, 2, 0)},
        {"move 2 to 2", qe_np_move_member(nullptr, 2, 2)},
        {"move 2 to 4 (past the count)", qe_np_move_member(nullptr, 2, 4)},
        {"kick the host's seat", qe_np_kick_member(nullptr, 0)},
        {"kick an empty seat", qe_np_kick_member(nullptr, 1)},
        {"kick a seat past the count", qe_np_kick_member(nullptr, 4)},
        {"kick seat -1", qe_np_kick_member(nullptr, -1)},
    };
    for (const auto &r : refused) EXPECT_EQ(-1, r.result) << r.what;
    EXPECT_EQ(before, psx_test::read_text(qe_np_lan_file())) << "every refusal leaves the lobby as it was";

    // A move of a guest seat swaps names, ids and the guest's address.
    ASSERT_TRUE(qe_np_lan_udp_ensure(false, 0));
    g_lnch_lan_peers[2] = other_player();
    g_lnch_lan_peer_ok[2] = 1;
    ASSERT_EQ(0, qe_np_move_member(nullptr, 2, 3));
    EXPECT_EQ("Guest", file_state().slot_names[3]);
    EXPECT_EQ(1, g_lnch_lan_peer_ok[3]);
    // The address flag leaves seat 2 together with the guest. Left behind, it would tie the
    // address to a seat that is now empty, and a later kick of seat 3 would reach nobody.
    EXPECT_EQ(0, g_lnch_lan_peer_ok[2]);
    // The moved guest gets the new seating twice, once in each of two message forms.
    EXPECT_EQ("NIVQ3 UPDATE;NIVQ4 UPDATE;", received());
    // The kick of an occupied guest seat empties it and tells the guest.
    ASSERT_EQ(0, qe_np_kick_member(nullptr, 3));
    EXPECT_TRUE(file_state().slot_names[3].empty());
    EXPECT_EQ("NIVQ1 KICK;", received());

    // Online and not the host, or not in a lobby: refused.
    reset_lan_globals();
    EXPECT_EQ(-1, qe_np_kick_member(nullptr, 1));
    EXPECT_EQ(-1, qe_np_move_member(nullptr, 1, 2));
}

TEST_F(LauncherNetplayTest, MemberIndexesWalkOnlyOccupiedSeats) {
    QeLanLobbyState s = host_lobby(4);
    // Only the names are set: a seat counts as occupied by its name, without an id.
    s.slot_names[1] = "Ann";
    s.slot_names[3] = "Bob";
    ASSERT_TRUE(qe_np_write_lan_state(s));
    g_lnch_lan_my_slot = 0;
    EXPECT_EQ(3, qe_np_member_count(nullptr));
    EXPECT_EQ(4, qe_np_lobby_max_slots(nullptr));
    // The member index skips the empty seat 2, so index 2 is seat 3. Callers must use the record's
    // slot, not the index, for seat actions such as move and kick.
    const int seats[] = {0, 1, 3};
    for (int i = 0; i < 3; i++) {
        TovrelLauncherCNetplayMember m{};
        ASSERT_EQ(1, qe_np_member_get(nullptr, i, &m)) << i;
        EXPECT_EQ(seats[i], m.slot) << i;
        // LAN members are reported as ready, and their latency is -1 for not measured.
        EXPECT_EQ(1, m.ready);
        EXPECT_EQ(-1, m.latency_ms);
        // Seat 0 is the host's; is_local follows g_lnch_lan_my_slot, set to 0 above, so both flags
        // fall on the same member.
        EXPECT_EQ(i == 0, m.is_host != 0) << i;
        EXPECT_EQ(i == 0, m.is_local != 0) << i;
    }
    TovrelLauncherCNetplayMember m{};
    EXPECT_EQ(0, qe_np_member_get(nullptr, 3, &m));
    EXPECT_EQ(0, qe_np_member_get(nullptr, 0, nullptr));
    EXPECT_EQ(1, qe_np_is_host(nullptr));
    EXPECT_EQ(1, qe_np_in_lobby(nullptr));

    // The state file gone: counts fall back, records stay unfilled.
    std::filesystem::remove(qe_np_lan_file());
    // The count still says 1 while member_get now answers 0, so a caller has to check each
    // record's result instead of relying on the count.
    EXPECT_EQ(1, qe_np_member_count(nullptr));
    EXPECT_EQ(0, qe_np_member_get(nullptr, 0, &m));
    EXPECT_EQ(0, qe_np_in_lobby(nullptr));
    EXPECT_EQ(2, qe_np_lobby_max_slots(nullptr)) << "the last create's seat count";
}

// Walks a local guest through being seated, moved and removed by edits of the shared file alone.
// No message reaches it; each query reads the file anew and brings the guest's globals in line.
TEST_F(LauncherNetplayTest, ALocalGuestFindsItsSeatAgainOrDropsOut) {
    QeLanLobbyState s = host_lobby(4);
    g_lnch_hosting_lan = false;
    g_lnch_joined_lan = true;
    g_lnch_lan_endpoint = s.host_endpoint;
    s.slot_names[2] = "Me";
    // The seat is recognised by this id, not by the name, so it must be the id that the launcher
    // itself would use.
    s.slot_ids[2] = qe_np_lan_local_player_id();
    ASSERT_TRUE(qe_np_write_lan_state(s));
    // The query does the work: it looks up the own id in the file and stores the seat found, so
    // the check of g_lnch_lan_my_slot has to come after it.
    EXPECT_EQ(1, qe_np_in_lobby(nullptr));
    EXPECT_EQ(2, g_lnch_lan_my_slot) << "by the player id";
    EXPECT_EQ(0, qe_np_is_host(nullptr));
    // Name and id change seats together, as in a real move. The guest had stored seat 2 and must
    // now arrive at 3.
    std::swap(s.slot_names[2], s.slot_names[3]);
    std::swap(s.slot_ids[2], s.slot_ids[3]);
    ASSERT_TRUE(qe_np_write_lan_state(s));
    EXPECT_EQ(1, qe_np_in_lobby(nullptr));
    EXPECT_EQ(3, g_lnch_lan_my_slot) << "moved by the host";
    s.slot_names[3].clear();
    s.slot_ids[3].clear();
    ASSERT_TRUE(qe_np_write_lan_state(s));
    EXPECT_EQ(0, qe_np_in_lobby(nullptr)) << "kicked: out of the lobby";
    // Dropping out resets the guest fully: joined flag, seat and endpoint, so nothing still points
    // at the lobby it has lost.
    EXPECT_FALSE(g_lnch_joined_lan);
    EXPECT_EQ(-1, g_lnch_lan_my_slot);
    EXPECT_TRUE(g_lnch_lan_endpoint.empty());
}

// A clock set by hand, so that the age of a discovered lobby is exact and does not depend on how
// fast the test runs.
uint32_t s_now;
uint32_t test_now() { return s_now; }

// Leaves the game name and version empty, which the list test uses to check what is shown in their
// place.
QeLanDiscoveredLobby discovered(const char *endpoint, uint32_t seen_ms) {
    QeLanDiscoveredLobby d{};
    std::snprintf(d.endpoint, sizeof d.endpoint, "%s", endpoint);
    std::snprintf(d.lobby_name, sizeof d.lobby_name, "Den");
    d.players = 1;
    d.max_slots = 2;
    d.has_password = 1;
    d.rtt_ms = 3;
    d.seen_ms = seen_ms;
    return d;
}

TEST_F(LauncherNetplayTest, TheListMergesOnlineLobbiesAndLanLobbiesOfTheLastEightSeconds) {
    qe_np_lan_set_tick_source(test_now);
    // Large enough for the subtractions below to stay above zero, as the ticks are unsigned.
    s_now = 100000;
    TovrelLauncherCNetplayLobby e{};
    qe_np_lan_insert_discovered(discovered("10.0.0.9:7777", s_now - 9000));
    EXPECT_EQ(0, qe_np_list_count(nullptr)) << "seen 9 s ago";
    // The limit is inclusive: an age of exactly 8000 ms is still listed, while the lobby of 9000
    // ms stays out and does not count later either.
    qe_np_lan_insert_discovered(discovered("10.0.0.8:7777", s_now - 8000));
    EXPECT_EQ(1, qe_np_list_count(nullptr)) << "seen 8 s ago";

    online();
    psx_lobby_set_game_identity("Demo", "1.0");
    enter(
        "{\"op\":\"lobby_list\",\"lobbies\":[{\"lobby_id\":\"a\",\"name\":\"One\",\"game_name\":\"Demo\","
        "\"game_version\":\"1.0\",\"player_count\":1,\"max_slots\":2},{\"lobby_id\":\"b\",\"name\":\"Two\","
        "\"game_name\":\"Demo\",\"game_version\":\"1.0\",\"player_count\":2,\"max_slots\":4,\"has_password\":true}]}");
    // Two online lobbies and the one LAN lobby still fresh. The online ones come first, so the LAN
    // lobby has index 2, and 3 is past the end.
    ASSERT_EQ(3, qe_np_list_count(nullptr));
    ASSERT_EQ(1, qe_np_list_get(nullptr, 1, &e));
    EXPECT_STREQ("b", e.id);
    EXPECT_STREQ("Two", e.name);
    EXPECT_EQ(4, e.max_slots);
    EXPECT_EQ(1, e.has_password);
    ASSERT_EQ(1, qe_np_list_get(nullptr, 2, &e));
    // The id is the endpoint behind "lan:", the form that qe_np_join takes for a LAN lobby, so a
    // listed id can be passed straight on.
    EXPECT_STREQ("lan:10.0.0.8:7777", e.id);
    EXPECT_STREQ("LAN - Den", e.name);
    EXPECT_STREQ("PSX", e.game_name) << "a browsed lobby without a game name";
    EXPECT_STREQ("", e.game_version);
    EXPECT_EQ(3, e.latency_ms);
    EXPECT_EQ(0, qe_np_list_get(nullptr, 3, &e));
    EXPECT_EQ(0, qe_np_list_get(nullptr, 0, nullptr));

    // Nothing browsed: the lobby of this folder's state file is listed.
    g_lnch_lan_discovered_n = 0;
    QeLanLobbyState s = host_lobby(3);
    // The list is now read as another launcher in the same folder would read it, not as the
    // lobby's host.
    g_lnch_hosting_lan = false;
    s.password = qe_np_lan_password_digest("pw");
    ASSERT_TRUE(qe_np_write_lan_state(s));
    ASSERT_EQ(3, qe_np_list_count(nullptr));
    ASSERT_EQ(1, qe_np_list_get(nullptr, 2, &e));
    EXPECT_STREQ("lan:0.0.0.0:7777", e.id);
    EXPECT_STREQ("LAN - Room", e.name);
    EXPECT_EQ(1, e.player_count);
    EXPECT_EQ(3, e.max_slots);
    // Only the fact that a password is set reaches the list, not the digest stored in the file.
    EXPECT_EQ(1, e.has_password);
    EXPECT_EQ(-1, e.latency_ms) << "not measured";
}

// The delay is held within 2 to 20 and the prediction within 2 to 16. The switches store 1 for any
// value other than 0, so -3 and 9 both read back as 1.
TEST_F(LauncherNetplayTest, MatchSettersClamp) {
    struct {
        int (*set)(void *, int);
        int (*get)(void *);
        int value, stored;
    } cases[] = {
        {qe_np_input_delay_set, qe_np_input_delay_get, 0, 2},
        {qe_np_input_delay_set, qe_np_input_delay_get, 25, 20},
        {qe_np_input_delay_set, qe_np_input_delay_get, 7, 7},
        {qe_np_input_prediction_set, qe_np_input_prediction_get, 1, 2},
        {qe_np_input_prediction_set, qe_np_input_prediction_get, 17, 16},
        {qe_np_rollback_set, qe_np_rollback_get, 5, 1},
        {qe_np_rollback_set, qe_np_rollback_get, 0, 0},
        {qe_np_force_input_relay_set, qe_np_force_input_relay_get, -3, 1},
        {qe_np_force_turn_set, qe_np_force_turn_get, 9, 1},
        {qe_np_multitap_analog_set, qe_np_multitap_analog_get, 0, 0},
        {qe_np_multitap_analog_set, qe_np_multitap_analog_get, 2, 1},
    };
    for (const auto &c : cases) {
        // A value out of range is no error: the setter answers 0 and stores the nearest allowed
        // one.
        EXPECT_EQ(0, c.set(nullptr, c.value));
        EXPECT_EQ(c.stored, c.get(nullptr)) << "set " << c.value;
    }

    g_force_digital_pads = 1;  // pads forced digital: no analog multitap
    // The last case above left the setting at 1, so the 0 read here comes from the forced digital
    // pads and not from the stored value.
    EXPECT_EQ(0, qe_np_multitap_analog_get(nullptr));
    EXPECT_EQ(0, qe_np_multitap_analog_set(nullptr, 1));
    // The setter reports success but stores 0, so the setting stays off once the pads are no
    // longer forced.
    EXPECT_EQ(0, g_lnch_multitap_analog);
    // Put back because this is a global that other code in the same process reads.
    g_force_digital_pads = 0;

    // The cases above left this at 1. It is put to 0 first, so the read after the call in LAN mode
    // shows whether that call had an effect.
    qe_np_force_turn_set(nullptr, 0);
    host_lobby();  // LAN mode: no relay, but rollback is the lobby's
    EXPECT_EQ(0, qe_np_force_turn_set(nullptr, 1));
    EXPECT_EQ(0, qe_np_force_turn_get(nullptr));
    EXPECT_EQ(0, qe_np_rollback_set(nullptr, 0));
    EXPECT_EQ(0, g_lnch_rollback);
}

TEST_F(LauncherNetplayTest, OnlineSettingsFollowTheLobbyAndAHostPushesItsChanges) {
    online();
    enter("{\"op\":\"created\",\"lobby_id\":\"L\"}");
    // Drops what entering the lobby has sent, so the single message counted next is the one caused
    // by the setter.
    sent();
    EXPECT_EQ(0, qe_np_input_delay_set(nullptr, 6));
    const std::vector<std::string> pushed = sent();
    ASSERT_EQ(1u, pushed.size());
    EXPECT_NE(std::string::npos, pushed[0].find("\"op\":\"set_match_caps\"")) << pushed[0];
    EXPECT_NE(std::string::npos, pushed[0].find("\"input_delay\":6")) << pushed[0];
    // The update carries other values than the 6 just set, so the reads below show that the
    // lobby's settings win over the host's local one.
    enter("{\"op\":\"lobby_update\",\"match_caps\":{\"input_delay\":9,\"input_prediction\":5,\"rollback\":false}}");
    EXPECT_EQ(9, qe_np_input_delay_get(nullptr)) << "the lobby's value";
    EXPECT_EQ(5, qe_np_input_prediction_get(nullptr));
    EXPECT_EQ(0, qe_np_rollback_get(nullptr));
}

TEST_F(LauncherNetplayTest, OnlineMembersHostRuleAndLastError) {
    online();
    EXPECT_EQ(nullptr, qe_np_last_error(nullptr)) << "null, not an empty text";
    // Only seat 1 carries a player id and no host is named. Without ids to go by, seat 0 counts as
    // the host, and the local member is the one whose id is "me".
    enter(
        "{\"op\":\"joined\",\"lobby_id\":\"L\",\"slots\":[{\"slot\":0,\"display_name\":\"A\"},"
        "{\"slot\":1,\"player_id\":\"me\",\"display_name\":\"Me\"},{\"slot\":2,\"display_name\":\"C\"}]}");
    ASSERT_EQ(3, qe_np_member_count(nullptr));
    const struct { int slot, is_host, is_local; } want[] = {{0, 1, 0}, {1, 0, 1}, {2, 0, 0}};
    for (int i = 0; i < 3; i++) {
        TovrelLauncherCNetplayMember m{};
        ASSERT_EQ(1, qe_np_member_get(nullptr, i, &m));
        EXPECT_EQ(want[i].slot, m.slot);
        EXPECT_EQ(want[i].is_host, m.is_host) << "seat " << m.slot << ": no player id, host only in seat 0";
        EXPECT_EQ(want[i].is_local, m.is_local) << "seat " << m.slot;
    }
    EXPECT_EQ(0, qe_np_is_host(nullptr));
    enter("{\"op\":\"error\",\"code\":\"busy\"}");
    ASSERT_NE(nullptr, qe_np_last_error(nullptr));
    // A second read gives the same text, so reading does not use the error up; it stays until it
    // is cleared.
    EXPECT_STREQ("busy", qe_np_last_error(nullptr));
    qe_np_clear_last_error(nullptr);
    EXPECT_EQ(nullptr, qe_np_last_error(nullptr));
}

// The name and URL setters change the running lobby client and also the settings file. These cases
// check the two separately, since the first must work even when the second cannot.
class IdentityTest : public LauncherNetplayTest {
protected:
    void SetUp() override {
        LauncherNetplayTest::SetUp();
        // Set after the base SetUp, since the path lies in the test's own folder; the setters then
        // write there.
        g_lnch_settings_path = (dir() / "settings.toml").string();
    }
    std::string file() { return psx_test::read_text(g_lnch_settings_path); }
};

TEST_F(IdentityTest, AnEmptyNameIsPlayerAndLeavesTheFile) {
    // The name on file differs from the fallback, so a write of "Player" over it would be noticed.
    psx_test::write_text(g_lnch_settings_path, "[netplay]\nplayer_name = \"Kept\"\n");
    const std::string before = file();
    // Empty and null are treated alike: the lobby goes by "Player" while the saved name stays, so
    // the fallback never replaces a name the player once chose.
    qe_np_set_player_name(nullptr, "");
    EXPECT_STREQ("Player", qe_np_player_name(nullptr));
    qe_np_set_player_name(nullptr, nullptr);
    EXPECT_STREQ("Player", qe_np_player_name(nullptr));
    EXPECT_EQ(before, file());
}

TEST_F(IdentityTest, ABrokenSettingsFileStaysByteForByte) {
    // The table header lacks its closing bracket, so the text is not valid TOML. Writing parsed
    // settings back over it would lose what the player had typed, so the file must be left alone.
    const std::string broken = "[netplay\nplayer_name = \"Old\"\n";
    psx_test::write_text(g_lnch_settings_path, broken);
    testing::internal::CaptureStderr();
    qe_np_set_player_name(nullptr, "New");
    qe_np_set_lobby_url(nullptr, "ws://10.1.2.3:9000/");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(broken, file());
    EXPECT_NE(std::string::npos, said.find("does not parse")) << said;
    EXPECT_STREQ("New", qe_np_player_name(nullptr)) << "the lobby still takes the name";
    // The URL behaves like the name: in use for this run, though not saved.
    EXPECT_STREQ("ws://10.1.2.3:9000/", qe_np_default_url(nullptr));
}

TEST_F(IdentityTest, AGoodSettingsFileKeepsEveryOtherKey) {
    PSXTovrelV4::UserSettings us;
    // Each setting is a pair of a flag that it is set and its value. The renderer is set to 0 on
    // purpose, since a set zero must survive the rewrite just as 1600 does.
    us.renderer = {true, 0};
    us.window_width = {true, 1600};
    us.skip_launcher = {true, true};
    us.player_name = {true, "Old"};
    ASSERT_TRUE(PSXTovrelV4::save_user_settings(g_lnch_settings_path, us));
    qe_np_set_player_name(nullptr, "New");
    // An empty URL is not stored as empty: the default address itself is written to the file.
    qe_np_set_lobby_url(nullptr, "");
    const PSXTovrelV4::UserSettings back = PSXTovrelV4::load_user_settings(g_lnch_settings_path);
    ASSERT_FALSE(back.parse_error);
    EXPECT_EQ("New", back.player_name.value);
    EXPECT_EQ(std::string(psx_lobby_default_url()), back.lobby_url.value) << "an empty URL: the default";
    EXPECT_EQ(0, back.renderer.value);
    EXPECT_EQ(1600, back.window_width.value);
    EXPECT_TRUE(back.skip_launcher.value);
    // The expected file is built by the same formatter from the first settings with just the two
    // new values. Comparing the whole text also covers the keys not checked one by one above.
    us.player_name.value = "New";
    us.lobby_url = {true, psx_lobby_default_url()};
    EXPECT_EQ(PSXTovrelV4::format_user_settings(us), file()) << "nothing else changed";
}

}  // namespace
