// Starting a match through the launcher's netplay table: the LAN host's
// START and its refusals, the pending launch of host and guests, the launch
// record (bind, peer, seats and mask) of a LAN and an online lobby, and the
// session BIOS the host settles over the seats' offers.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/netplay/launcher_netplay_fixture.h"

namespace {

// A LAN lobby hosted from this folder with guests in the given seats, the
// host's endpoint as given.
QeLanLobbyState lobby_with(std::initializer_list<int> guests, int seats, const char *endpoint) {
    // The state is both written to the folder's file and returned, so a test can change its copy
    // and write it again. Only seat 0 and the given guest seats get a name and an id; the other
    // seats keep their defaults and count as empty.
    QeLanLobbyState s;
    s.lobby_name = "Room";
    s.host_endpoint = endpoint;
    s.max_slots = seats;
    // The start tests count from this number: one start turns 4 into 5, which then shows up in the
    // file, in the START text and as the record's session_id.
    s.start_seq = 4;
    s.slot_names[0] = "Host";
    s.slot_ids[0] = "host-id";
    for (int g : guests) {
        s.slot_names[g] = "Guest" + std::to_string(g);
        s.slot_ids[g] = "guest-" + std::to_string(g);
    }
    EXPECT_TRUE(qe_np_write_lan_state(s));
    return s;
}

// A peer address left from an earlier guest does not make a lobby startable. The state file seats
// the host alone, so the start is refused with -1 before a datagram goes out, started stays false
// and no launch becomes pending.
TEST_F(LauncherNetplayTest, ALoneLanHostCannotStartAndSendsNothing) {
    lobby_with({}, 2, "0.0.0.0:7777");
    g_lnch_hosting_lan = true;
    // The socket is open and the peer marked as known, so a START could really be sent here.
    // Without them the empty received() below would prove nothing.
    ASSERT_TRUE(qe_np_lan_udp_ensure(false, 0));
    g_lnch_lan_peers[1] = other_player();  // an address known from an earlier guest
    g_lnch_lan_peer_ok[1] = 1;
    EXPECT_EQ(-1, qe_np_request_start(nullptr, nullptr));
    EXPECT_EQ("", received());
    EXPECT_FALSE(file_state().started);
    EXPECT_EQ(0, qe_np_launch_pending(nullptr));
}

// Follows one LAN start from the host's request to its launch record: the request settles the
// BIOS, raises the start number and sends START, then the pending query and the fill turn the same
// lobby into the host's own launch.
TEST_F(LauncherNetplayTest, TheStartTextCarriesTheStartNumberAndClampsAgain) {
    lobby_with({1}, 2, "0.0.0.0:7790");
    g_lnch_hosting_lan = true;
    g_lnch_lan_my_slot = 0;
    ASSERT_TRUE(qe_np_lan_udp_ensure(false, 0));
    g_lnch_lan_peers[1] = other_player();
    g_lnch_lan_peer_ok[1] = 1;
    g_lnch_lobby_input_delay = 30;  // held unclamped, as a BEACON may leave them
    g_lnch_lobby_input_prediction = 1;
    // Seat 1 is occupied but has made no BIOS offer in this test, so the settling falls to
    // openbios, as in the settling table at the end.
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, qe_np_request_start(nullptr, nullptr));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, said.find("psxtovrel: LAN settled session BIOS = openbios")) << said;
    const QeLanLobbyState s = file_state();
    EXPECT_TRUE(s.started);
    EXPECT_EQ(5u, s.start_seq);
    // With false the whole text of each datagram is kept, which the field check below needs; the
    // plain call yields just the first lines, each closed by a semicolon.
    const std::string all = received(false);
    // The start number is 4 + 1 = 5, the delay of 30 is lowered to 20 and the prediction of 1 is
    // raised to 2. The settled BIOS token closes the text.
    EXPECT_NE(std::string::npos, all.find("NIVQ1 START\n5\n20\n2\n1\nopenbios\n;")) << all;

    // The host's launch: its seat, its endpoint's port, no peer.
    ASSERT_EQ(1, qe_np_launch_pending(nullptr));
    // Asking for a pending launch is not a pure read: the query that answers 1 has also closed the
    // lobby socket, and -1 is the value for having none. Whatever the lobby still has to send must
    // go out before it.
    EXPECT_EQ(-1, g_lnch_lan_udp) << "the lobby socket is closed for the match";
    TovrelLauncherCNetplayLaunch r{};
    ASSERT_EQ(1, qe_np_fill_launch(nullptr, &r));
    EXPECT_EQ(1, r.requested);
    EXPECT_EQ(0, r.local_slot);
    EXPECT_EQ(-1, r.input_player);
    EXPECT_STREQ("0.0.0.0:7790", r.bind_address);
    EXPECT_STREQ("", r.peer_address);
    EXPECT_EQ(5u, r.session_id);
    EXPECT_EQ(30, r.input_delay) << "the record takes the values as they are";
    EXPECT_EQ(2, r.slot_count);
    qe_np_clear_launch_pending(nullptr);
    EXPECT_EQ(0, g_lnch_pending_direct_launch.requested);
}

TEST_F(LauncherNetplayTest, LanLaunchRecordsOfHostAndGuests) {
    struct Case {
        const char *what;
        bool host;
        bool remote;
        int my_seat;
        const char *endpoint;
        std::initializer_list<int> guests;
        int seats;
        const char *bind, *peer;
        int slot, players;
        // One bit for each occupied seat: seats 0 and 2 give 1 + 4 = 5. The player count is the
        // highest occupied seat plus one, so that same lobby counts 3 although two people sit in
        // it.
        uint32_t mask;
    } cases[] = {
        {"host", true, false, 0, "192.168.1.5:7790", {2}, 4, "0.0.0.0:7790", "", 0, 3, 5},
        {"remote guest", false, true, 2, "192.168.1.5:7790", {2}, 4, "0.0.0.0:0", "192.168.1.5:7790", 2, 3, 5},
        {"local guest of an any-address host",
         false,
         false,
         1,
         "0.0.0.0:7777",
         {1},
         2,
         "0.0.0.0:0",
         "127.0.0.1:7777",
         1,
         2,
         3},
        {"host without a port", true, false, 0, "10.0.0.1", {1}, 2, "0.0.0.0:7777", "", 0, 2, 3},
    };
    for (const Case &c : cases) {
        reset_lan_globals();
        // Every case uses start number 4, and a start already launched is not launched again, so
        // what the adapter remembers has to go between cases.
        qe_np_adapter_reset();
        QeLanLobbyState s = lobby_with(c.guests, c.seats, c.endpoint);
        s.started = true;
        if (c.remote) {
            g_lnch_remote_lan = true;
            // A remote guest works from this copy in memory. The file written by lobby_with still
            // says not started, so the launch expected below can only come from the copy.
            g_lnch_remote_lan_state = s;
        } else {
            ASSERT_TRUE(qe_np_write_lan_state(s));
        }
        g_lnch_hosting_lan = c.host;
        g_lnch_joined_lan = !c.host;
        g_lnch_lan_my_slot = c.my_seat;
        g_lnch_lan_endpoint = c.endpoint;
        if (!c.host) {
            EXPECT_EQ(0, qe_np_launch_pending(nullptr)) << c.what << ": started, but no START yet";
            // The started flag alone does not launch a guest; it must also know the session BIOS.
            // The same query answers 0 before this call and 1 after it.
            qe_np_set_session_bios_token("openbios");  // what START brings
        }
        ASSERT_EQ(1, qe_np_launch_pending(nullptr)) << c.what;
        TovrelLauncherCNetplayLaunch r{};
        ASSERT_EQ(1, qe_np_fill_launch(nullptr, &r)) << c.what;
        EXPECT_STREQ(c.bind, r.bind_address) << c.what;
        EXPECT_STREQ(c.peer, r.peer_address) << c.what;
        EXPECT_EQ(c.slot, r.local_slot) << c.what;
        EXPECT_EQ(c.players, r.lobby_player_count) << c.what;
        EXPECT_EQ(c.mask, uint32_t(r.occupied_mask)) << c.what;
        EXPECT_EQ(std::min(c.seats, 4), r.slot_count) << c.what;
        EXPECT_EQ(0, r.force_input_relay) << c.what;
        EXPECT_EQ(0, r.force_turn) << c.what;
    }
}

// One process plays both sides, first the host's start, then the guest once the role globals are
// flipped. A local guest gets no START datagram, so the start reaches it through the file, and the
// start number tells a new start from one it has already launched.
TEST_F(LauncherNetplayTest, ALocalGuestTakesTheStartFromTheSharedFileOncePerStart) {
    lobby_with({1}, 2, "0.0.0.0:7777");
    g_lnch_hosting_lan = true;  // the host starts (no guest address: a local guest has none)
    g_lnch_lobby_input_delay = 7;
    g_lnch_lobby_input_prediction = 9;
    g_lnch_rollback = 0;
    ASSERT_EQ(0, qe_np_lan_host_start("scph1001"));
    g_lnch_hosting_lan = false;  // now the guest in the same folder, with its own settings
    g_lnch_joined_lan = true;
    g_lnch_lan_my_slot = 1;
    qe_np_adapter_reset();
    ASSERT_EQ(1, qe_np_launch_pending(nullptr));
    EXPECT_STREQ("scph1001", g_lnch_session_bios);
    TovrelLauncherCNetplayLaunch r{};
    ASSERT_EQ(1, qe_np_fill_launch(nullptr, &r));
    EXPECT_EQ(7, r.input_delay);
    EXPECT_EQ(9, r.prediction);
    EXPECT_EQ(0, r.rollback);
    EXPECT_STREQ("127.0.0.1:7777", r.peer_address);
    qe_np_clear_launch_pending(nullptr);
    // This puts the guest back to having no BIOS token while the file still says started with the
    // same number. Only the remembered number now keeps it from launching again.
    g_lnch_session_bios[0] = 0;  // the match ended
    EXPECT_EQ(0, qe_np_launch_pending(nullptr)) << "the same start is not launched twice";
    QeLanLobbyState s = file_state();
    EXPECT_TRUE(s.started) << "only the host clears it";
    // started was true all along, so the raised number is the one change that makes the launch
    // pending again.
    s.start_seq++;
    ASSERT_TRUE(qe_np_write_lan_state(s));
    EXPECT_EQ(1, qe_np_launch_pending(nullptr)) << "the host's next start";
}

TEST_F(LauncherNetplayTest, OnlineLaunchRecordFromTheJoinRecordAndCaps) {
    online();
    TovrelLauncherCNetplayLaunch r{};
    EXPECT_EQ(0, qe_np_fill_launch(nullptr, &r)) << "no lobby";
    EXPECT_EQ(0, qe_np_fill_launch(nullptr, nullptr));
    psx_lobby_set_max_slots(4);
    enter(
        "{\"op\":\"joined\",\"lobby_id\":\"L\",\"session_id\":77,\"player_count\":3,\"slots\":["
        "{\"slot\":0,\"player_id\":\"h\"},{\"slot\":1,\"player_id\":\"me\"},{\"slot\":3,\"player_id\":\"x\"}]}");
    g_lc.join.max_slots = 4;
    std::snprintf(g_lc.join.local_bind, sizeof g_lc.join.local_bind, "0.0.0.0:7778");
    std::snprintf(g_lc.join.peer_endpoint, sizeof g_lc.join.peer_endpoint, "203.0.113.4:7777");
    g_lc.caps.valid = 1;
    g_lc.caps.input_delay = 25;
    g_lc.caps.input_prediction = 40;
    g_lc.caps.force_turn = 3;
    g_lc.caps.rollback = 1;
    std::snprintf(g_lc.caps.session_bios, sizeof g_lc.caps.session_bios, "scph1001");
    // The leftover 9 shows that the fill writes this field itself; on a zeroed record the 0
    // expected below would be met without any write.
    r.force_input_relay = 9;
    ASSERT_EQ(1, qe_np_fill_launch(nullptr, &r));
    EXPECT_EQ(1, r.requested);
    EXPECT_EQ(1, r.local_slot);
    EXPECT_EQ(16, r.prediction) << "clamped to 16";
    EXPECT_EQ(25, r.input_delay) << "copied as it is";
    EXPECT_STREQ("0.0.0.0:7778", r.bind_address);
    EXPECT_STREQ("203.0.113.4:7777", r.peer_address);
    EXPECT_EQ(4, r.slot_count);
    EXPECT_EQ(4, r.lobby_player_count) << "the highest seat 3 counts past three players";
    // Seats 0, 1 and 3 give 1 + 2 + 8 = 0xB.
    EXPECT_EQ(0xBu, uint32_t(r.occupied_mask));
    EXPECT_EQ(0, r.force_input_relay);
    EXPECT_EQ(1, r.force_turn);
    EXPECT_EQ(1, r.rollback);
    EXPECT_STREQ("scph1001", g_lnch_session_bios);

    // Host and guest behind one address: inputs go through the relay.
    std::snprintf(g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint, "198.51.100.1:7777");
    // The first fill had neither endpoint and left the relay off. With one address in both, the
    // fill turns it on although the caps do not ask for it, and reports that on stderr.
    std::snprintf(g_lc.join.guest_endpoint, sizeof g_lc.join.guest_endpoint, "198.51.100.1:7777");
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, qe_np_fill_launch(nullptr, &r));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("force_input_relay inferred"));
    EXPECT_EQ(1, r.force_input_relay);
}

TEST_F(LauncherNetplayTest, AnOnlineStartNeedsTheHostAndSendsTheSettledBios) {
    online();
    enter("{\"op\":\"joined\",\"lobby_id\":\"L\"}");
    EXPECT_EQ(-1, qe_np_request_start(nullptr, nullptr)) << "a guest";
    enter("{\"op\":\"created\",\"lobby_id\":\"L\"}");
    // Takes away whatever entering the lobby has queued, so the two messages counted below belong
    // to the start alone: set_ready first, then start.
    sent();
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, qe_np_request_start(nullptr, nullptr));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, said.find("psxtovrel: lobby settled session BIOS = openbios")) << said;
    const std::vector<std::string> out = sent();
    ASSERT_EQ(2u, out.size());
    EXPECT_NE(std::string::npos, out[0].find("\"op\":\"set_ready\"")) << out[0];
    EXPECT_NE(std::string::npos, out[1].find("\"op\":\"start\"")) << out[1];
    EXPECT_NE(std::string::npos, out[1].find("\"session_bios\":\"openbios\"")) << out[1];
    EXPECT_STREQ("openbios", g_lnch_session_bios);
}

// scph1001 is settled when both seats offer it and the host does not prefer openbios; every other
// case ends at openbios. The guest's preference has no say, but its missing ability or missing
// offer does.
TEST_F(LauncherNetplayTest, TheHostSettlesTheSessionBiosOverTheOccupiedSeats) {
    const QeLanSlotBios none = kQeLanSlotBiosDefault;
    // In these initializers the second value is the preference for openbios and the last the
    // ability to run scph1001, so open_only differs from scph in both.
    const QeLanSlotBios scph{1, 0, 1, 1}, scph_prefers_open{1, 1, 1, 1}, open_only{1, 1, 1, 0};
    struct {
        const char *what;
        QeLanSlotBios host, guest;
        const char *token;
    } cases[] = {
        {"both run scph1001, neither prefers openbios", scph, scph, "scph1001"},
        {"only the guest prefers openbios", scph, scph_prefers_open, "scph1001"},
        {"the host prefers openbios", scph_prefers_open, scph, "openbios"},
        {"the guest cannot run scph1001", scph, open_only, "openbios"},
        {"the guest sent no offer", scph, none, "openbios"},
        {"the host cannot run scph1001", open_only, scph, "openbios"},
    };
    for (const auto &c : cases) {
        reset_lan_globals();
        host_lobby(2);
        QeLanLobbyState s = file_state();
        // A name is enough to occupy a seat; an empty seat's offer would not be counted.
        s.slot_names[1] = "Guest";
        ASSERT_TRUE(qe_np_write_lan_state(s));
        // The two structs keep the same answers in a different order, the preference being last
        // here and second in QeLanSlotBios, so the fields are copied by name.
        const PsxLobbyBiosOffer host_offer{1, c.host.can_openbios, c.host.can_scph1001, c.host.prefer_openbios};
        psx_lobby_set_bios_offer(&host_offer);
        g_lnch_lan_slot_bios[1] = c.guest;
        EXPECT_STREQ(c.token, qe_np_lan_settle_session_bios()) << c.what;
    }
}

}  // namespace
