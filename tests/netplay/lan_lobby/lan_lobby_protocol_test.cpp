// The LAN lobby's datagrams: the host's handling of JOIN, LEAVE and the
// rest, the guest's handling of UPDATE, START, KICK and ERR, and a host with
// two guests as separate processes on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "frontend/boot/session_bios.h"
#include "frontend/lan_lobby/lan_lobby_address.h"
#include "frontend/settings/frontend_config.h"
#include "tests/netplay/lan_lobby_fixture.h"
#include "tests/netplay/lan_player.h"
#include "tests/netplay/service_process.h"
#include "tests/support/free_port.h"

namespace {

// With bios left empty the text ends at the password's line feed: a complete JOIN without a BIOS
// part, which otherwise is a token and two flags.
std::string join_v3(const std::string &id, const std::string &name, const std::string &password,
                    const std::string &bios = "") {
    return "NIVQ3 JOIN\n" + id + "\n" + name + "\n" + password + "\n" + bios;
}

// Each step starts from the seats the earlier ones left: g1, g2 and g3 fill seats 1 to 3 of a
// four-seat lobby, and g4 finds no room. received() is called even where its text isn't checked,
// or those answers would turn up in the next comparison.
TEST_F(LanLobbyTest, TheHostSeatsRefusesAndReseatsGuests) {
    host_lobby();
    ASSERT_TRUE(qe_np_lan_udp_ensure(true, 0));
    const sockaddr_in guest = other_player();

    deliver(join_v3("g1", "Ann", "", "scph1001\n0\n1\n"), guest);
    EXPECT_EQ("NIVQ3 UPDATE;NIVQ4 UPDATE;", received());
    QeLanLobbyState s = file_state();
    EXPECT_EQ("Ann", s.slot_names[1]);
    EXPECT_EQ(1, g_lnch_lan_peer_ok[1]);
    EXPECT_EQ(1, g_lnch_lan_slot_bios[1].known);
    EXPECT_EQ(0, g_lnch_lan_slot_bios[1].prefer_openbios);
    EXPECT_EQ(1, g_lnch_lan_slot_bios[1].can_scph1001);

    // The guest's own 400 ms repeat, from the address it joined from, that
    // crossed the START: the lobby stays started (the guest is launching).
    s.started = true;
    ASSERT_TRUE(qe_np_write_lan_state(s));
    deliver(join_v3("g1", "Ann", "", "scph1001\n0\n1\n"), guest);
    EXPECT_EQ("NIVQ3 UPDATE;NIVQ4 UPDATE;", received());
    EXPECT_TRUE(file_state().started);

    // A re-join: same seat, address and BIOS entry refreshed, started cleared.
    s.started = true;
    ASSERT_TRUE(qe_np_write_lan_state(s));
    // With another port planted in seat 1's peer entry, the next JOIN no longer comes from the
    // address on record. That makes it a re-join and not a repeat, so the host clears started.
    g_lnch_lan_peers[1] = address("127.0.0.1", 1);
    deliver(join_v3("g1", "Ann", ""), guest);
    EXPECT_EQ("NIVQ3 UPDATE;NIVQ4 UPDATE;", received());
    s = file_state();
    EXPECT_FALSE(s.started);
    EXPECT_EQ("Ann", s.slot_names[1]);
    EXPECT_EQ("", s.slot_names[2]);
    EXPECT_EQ(guest.sin_port, g_lnch_lan_peers[1].sin_port);
    EXPECT_EQ(0, g_lnch_lan_slot_bios[1].known) << "no BIOS part: the default entry";

    deliver(join_v3("g2", "Bo", "", "amiga\n1\n1\n"), guest);
    received();
    EXPECT_EQ(0, g_lnch_lan_slot_bios[2].known) << "an unknown BIOS: the default entry";
    // Seat 3 is still free here, so "full" is also the answer to an id that can't be seated, not
    // just to a lack of seats.
    deliver(join_v3("host-id", "Me", ""), guest);
    EXPECT_EQ("NIVQ1 ERR\nfull\n;", received(false)) << "the host's own id";
    deliver(join_v3("g3", "Cy", ""), guest);
    received();
    deliver(join_v3("g4", "Di", ""), guest);
    EXPECT_EQ("NIVQ1 ERR\nfull\n;", received(false));
    // No password line follows the name, so this JOIN is incomplete. The PING after it makes the
    // silence visible: a lone PONG shows that the host was answering and had nothing to say to the
    // JOIN.
    deliver("NIVQ3 JOIN\ng5\nEd", guest);
    deliver("NIVQ1 PING\n", guest);
    EXPECT_EQ("NIVQ1 PONG;", received()) << "a JOIN cut short gets no answer";
    deliver("NIVQ4 UPDATE\n2\n0\n0\n1\n", guest);
    deliver("NIVQ9 JOIN\ng6\nFe\n\n", guest);
    EXPECT_EQ(";", received() + ";") << "another role's datagram, an unknown header";
}

TEST_F(LanLobbyTest, PasswordsAndTheOlderJoin) {
    QeLanLobbyState s = host_lobby();
    s.password = qe_np_lan_password_digest("pw");
    ASSERT_TRUE(qe_np_write_lan_state(s));
    ASSERT_TRUE(qe_np_lan_udp_ensure(true, 0));
    const sockaddr_in guest = other_player();
    deliver(join_v3("g1", "Ann", "wrong"), guest);
    EXPECT_EQ("NIVQ1 ERR\nbad_password\n;", received(false));
    deliver(join_v3("g1", "Ann", "pw"), guest);
    EXPECT_EQ("NIVQ3 UPDATE;NIVQ4 UPDATE;", received());

    // A file from an earlier writer with the password in the clear.
    psx_test::write_text(qe_np_lan_file(), "L\nG\n0.0.0.0:7777\nHost\n\n0\n0\nsecret\n1\n2\nHost\n\nhost-id\n\n");
    deliver(join_v3("g2", "Bo", "secret"), guest);
    EXPECT_EQ("NIVQ3 UPDATE;NIVQ4 UPDATE;", received());
    // Bo gets seat 1 and not 2 because the file just written lists the host alone and replaces the
    // record Ann sat in.
    EXPECT_EQ("Bo", file_state().slot_names[1]);

    // Version 1 from 192.168.0.5:50000 (the lobby socket closed: nothing goes out).
    qe_np_lan_udp_close();
    psx_test::write_text(qe_np_lan_file(), "L\nG\n0.0.0.0:7777\nHost\n\n0\n0\n\n1\n3\nHost\n\n\nhost-id\n\n\n");
    deliver("NIVQ1 JOIN\nOld\n", address("192.168.0.5", 50000));
    s = file_state();
    EXPECT_EQ("nivq1-c0a80005-c350", s.slot_ids[1]);
    EXPECT_EQ("Old", s.slot_names[1]);
    EXPECT_EQ(0, g_lnch_lan_slot_bios[1].known);
}

// A LEAVE counts only from the address the seat it names joined from: any
// other changes nothing (no seat, no started flag, no file write, no
// UPDATE), so no one else on the network reopens or empties the lobby.
TEST_F(LanLobbyTest, LeavesAreTakenOnlyFromTheSeatsAddress) {
    QeLanLobbyState s = host_lobby();
    s.slot_names[1] = "Ann", s.slot_ids[1] = "g1";
    s.slot_names[2] = "Bo", s.slot_ids[2] = "g2";
    s.slot_names[3] = "Cy", s.slot_ids[3] = "g3";
    s.started = true;
    ASSERT_TRUE(qe_np_write_lan_state(s));
    ASSERT_TRUE(qe_np_lan_udp_ensure(true, 0));
    // Only Cy's address belongs to the socket that received() reads. No row below removes Cy, so
    // an honoured LEAVE shows up there as the UPDATE pair sent to a guest who is still seated.
    const sockaddr_in ann = address("127.0.0.1", 40001), bo = address("127.0.0.1", 40002), cy = other_player();
    g_lnch_lan_peers[1] = ann, g_lnch_lan_peer_ok[1] = 1;
    g_lnch_lan_peers[2] = bo, g_lnch_lan_peer_ok[2] = 1;
    g_lnch_lan_peers[3] = cy, g_lnch_lan_peer_ok[3] = 1;
    // The rows run in order on one lobby, and an honoured row changes what the next ones start
    // from. Row five empties seat 1, so row six, with Ann's id from her old address, has nothing
    // left to free. A LEAVE without an id stands for the lowest guest seat, so Bo's is refused
    // while Ann holds seat 1.
    const struct {
        const char *what, *text;
        sockaddr_in from;
        const char *seats;
        bool honoured;
    } cases[] = {
        {"an unknown id", "NIVQ3 LEAVE\nnobody\n", ann, "Host|Ann|Bo|Cy", false},
        {"another seat's address", "NIVQ3 LEAVE\ng2\n", ann, "Host|Ann|Bo|Cy", false},
        {"the host's own id", "NIVQ3 LEAVE\nhost-id", ann, "Host|Ann|Bo|Cy", false},
        {"no id, not from the lowest guest seat", "NIVQ1 LEAVE\n", bo, "Host|Ann|Bo|Cy", false},
        {"no id, from the lowest guest seat", "NIVQ1 LEAVE\n", ann, "Host||Bo|Cy", true},
        {"a seat whose address is forgotten", "NIVQ3 LEAVE\ng1\n", ann, "Host||Bo|Cy", false},
        {"by id from its address", "NIVQ3 LEAVE\ng2", bo, "Host|||Cy", true},
    };
    for (const auto &c : cases) {
        // An honoured LEAVE clears started, so the flag is set again before each row; otherwise a
        // later refused row couldn't show that it left the flag alone. The text to compare with is
        // taken after this write.
        QeLanLobbyState before = file_state();
        before.started = true;
        ASSERT_TRUE(qe_np_write_lan_state(before));
        const std::string text_before = qe_np_lan_state_text(file_state());
        deliver(c.text, c.from);
        const QeLanLobbyState after = file_state();
        std::string seats;
        for (int k = 0; k < after.max_slots; k++) seats += (k ? "|" : "") + after.slot_names[k];
        EXPECT_EQ(c.seats, seats) << c.what;
        EXPECT_EQ(!c.honoured, after.started) << c.what;
        if (!c.honoured) {
            EXPECT_EQ(text_before, qe_np_lan_state_text(after)) << c.what;
        }
        EXPECT_EQ(c.honoured ? "NIVQ3 UPDATE;NIVQ4 UPDATE;" : "", received()) << c.what;
    }
    EXPECT_EQ(0, g_lnch_lan_peer_ok[1]);
    EXPECT_EQ(0, g_lnch_lan_peer_ok[2]);
    EXPECT_EQ(1, g_lnch_lan_peer_ok[3]);
}

// A JOIN's display name is cut to 63 bytes and its id to 39, at a whole
// UTF-8 character: eight seats of the longest names still fit one UPDATE of
// each version, and every guest finds itself in it.
TEST_F(LanLobbyTest, AJoinsNameAndIdAreCutToTheMemberRecord) {
    host_lobby(8);
    ASSERT_TRUE(qe_np_lan_udp_ensure(true, 0));
    const sockaddr_in guest = other_player();
    auto repeat = [](const std::string &unit, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; i++) out += unit;
        return out;
    };
    // bytes is the length of the most whole characters that fit in 63 bytes. 32 two-byte
    // characters would need 64, so 31 remain, or 62 bytes. The row of 62 x loses its last
    // character whole for the same reason.
    const struct {
        std::string name;
        size_t bytes;
    } names[] = {
        {repeat("n", 1350), 63},
        {repeat("\xc3\xa9", 40), 62},          // two-byte characters: 31 of them
        {repeat("\xe2\x82\xac", 30), 63},      // three-byte: 21
        {repeat("\xf0\x9f\x98\x80", 20), 60},  // four-byte: 15
        {"Short", 5},
        {repeat("x", 62) + "\xc3\xa9", 62},
        {repeat("y", 63), 63},
    };
    std::vector<std::string> ids;
    // Each id is 127 bytes: "guest-", a digit and 120 dashes. The digit is the seventh character,
    // so the ids still differ once cut to 39, and seven JOINs from one address take seven seats.
    for (size_t i = 0; i < 7; i++) {
        ids.push_back("guest-" + std::to_string(i) + repeat("-", 120));
        deliver(join_v3(ids.back(), names[i].name, ""), guest);
        received();
    }
    const QeLanLobbyState s = file_state();
    for (size_t i = 0; i < 7; i++) {
        const int seat = int(i) + 1;
        EXPECT_EQ(names[i].bytes, s.slot_names[seat].size()) << seat;
        EXPECT_EQ(names[i].name.substr(0, names[i].bytes), s.slot_names[seat]) << seat;
        EXPECT_EQ(ids[i].substr(0, 39), s.slot_ids[seat]) << seat;
    }
    for (int version : {3, 4}) {
        // Five lines come before the seats. A version 3 seat adds an id and a name, giving 5 + 16
        // = 21 lines; a version 4 seat adds four BIOS flags as well, giving 5 + 48 = 53. Fewer
        // lines would mean that seats were lost.
        const std::string update = qe_np_lan_format_update(s, version);
        const long lines = std::count(update.begin(), update.end(), '\n');
        EXPECT_EQ(5 + 8 * (version == 3 ? 2 : 6), lines) << "every seat in the version " << version << " UPDATE";
        if (version != 3) continue;
        QeLanLobbyState parsed;
        ASSERT_EQ(0, qe_np_lan_parse_nivq3_update(update.c_str() + 13, parsed));
        for (int k = 0; k < 8; k++) EXPECT_EQ(s.slot_ids[k], parsed.slot_ids[k]) << k;
    }
    // The cut id is the seat's: the guest's repeat (its full id) re-seats it.
    deliver(join_v3(ids[0], "Renamed", ""), guest);
    received();
    // The incoming id has to be cut before the host looks for its seat. A lookup with all 127
    // bytes would match none, and with eight seats taken the guest would be refused.
    EXPECT_EQ("Renamed", file_state().slot_names[1]);
}

// A guest of the lobby at 127.0.0.1:7790 whose player id sits on seat 1.
class LanGuestTest : public LanLobbyTest {
protected:
    void SetUp() override {
        LanLobbyTest::SetUp();
        g_lnch_remote_lan = g_lnch_joined_lan = true;
        g_lnch_lan_endpoint = "127.0.0.1:7790";
        g_lnch_remote_lan_state.host_endpoint = g_lnch_lan_endpoint;
        g_lnch_remote_lan_state.lobby_name = "Before";
    }
    const sockaddr_in host_ = address("127.0.0.1", 7790);
    std::string me_ = qe_np_lan_local_player_id();

    // One seat of a version 4 UPDATE: id, name, then the flags known, prefers OpenBIOS, can run
    // OpenBIOS and can run scph1001. The default flags describe a seat that offers scph1001 alone.
    std::string seat(const std::string &id, const std::string &name, const char *flags = "1\n0\n0\n1\n") {
        return id + "\n" + name + "\n" + flags;
    }
};

TEST_F(LanGuestTest, UpdatesReplaceTheRecordFromTheJoinedHostOnly) {
    deliver("NIVQ4 UPDATE\n3\n0\n0\n4\n" + seat("h", "Host") + seat(me_, "Me", "1\n1\n0\n0\n") + seat("", ""),
            address("127.0.0.2", 7790));
    EXPECT_EQ(-1, g_lnch_lan_my_slot) << "not from the host's address";
    deliver("NIVQ4 UPDATE\n3\n0\n0\n4\n" + seat("h", "Host") + seat(me_, "Me", "1\n1\n0\n0\n") + seat("", ""),
            address("127.0.0.1", 7791));
    EXPECT_EQ(-1, g_lnch_lan_my_slot) << "not from the host's port";
    deliver("NIVQ1 PING\n", host_);
    deliver("NIVQ4 UPDATE\n3\n0\n0\n4\n" + seat("h", "Host") + seat(me_, "Me", "1\n1\n0\n0\n") + seat("", ""), host_);
    ASSERT_EQ(1, g_lnch_lan_my_slot);
    EXPECT_EQ(3, g_lnch_remote_lan_state.max_slots);
    EXPECT_EQ(4u, g_lnch_remote_lan_state.start_seq);
    EXPECT_EQ("127.0.0.1:7790", g_lnch_remote_lan_state.host_endpoint);
    EXPECT_EQ(1, g_lnch_lan_slot_bios[0].can_scph1001);
    EXPECT_EQ(1, g_lnch_lan_slot_bios[1].can_openbios) << "an offer of neither counts as OpenBIOS";
    EXPECT_EQ(1, g_lnch_lan_slot_bios[1].prefer_openbios);

    // Cut short in the third seat: the record stays, the table holds the
    // defaults and the first two seats' entries.
    deliver("NIVQ4 UPDATE\n4\n0\n1\n9\n" + seat("h2", "Host2", "1\n0\n1\n1\n") + seat(me_, "Me2") + "x\ny\n1\n", host_);
    EXPECT_EQ(3, g_lnch_remote_lan_state.max_slots);
    EXPECT_EQ("Host", g_lnch_remote_lan_state.slot_names[0]);
    EXPECT_EQ(1, g_lnch_lan_slot_bios[0].can_openbios);
    EXPECT_EQ(1, g_lnch_lan_slot_bios[1].known);
    EXPECT_EQ(0, g_lnch_lan_slot_bios[2].known);

    deliver("NIVQ3 UPDATE\n2\n1\n0\n5\n" + me_ + "\nMe\nh\nHost", host_);
    EXPECT_EQ(0, g_lnch_lan_my_slot) << "version 3 finds the seat by id";
    // The two seat numbers mean different things: local_slot comes from the datagram's third line
    // and is the host's seat, here 1, while g_lnch_lan_my_slot is this player's, here 0.
    EXPECT_EQ(1, g_lnch_remote_lan_state.local_slot);

    // An UPDATE that no longer lists this player: out, with no seat.
    deliver("NIVQ4 UPDATE\n2\n0\n0\n5\n" + seat("h", "Host") + seat("other", "Them"), host_);
    EXPECT_FALSE(g_lnch_remote_lan);
    EXPECT_FALSE(g_lnch_joined_lan);
    EXPECT_EQ(-1, g_lnch_lan_my_slot);
    EXPECT_EQ("", g_lnch_lan_endpoint);
}

TEST_F(LanGuestTest, OlderUpdatesFindTheSeatByName) {
    psx_lobby_set_display_name("Me");
    deliver("NIVQ2 UPDATE\n3\n0\n0\n1\nHost\nOther\nMe\n", host_);
    EXPECT_EQ(2, g_lnch_lan_my_slot);
    // "Me" has moved to seat 1, but seat 2 is still filled, by "Other", so the name isn't searched
    // for again.
    deliver("NIVQ2 UPDATE\n3\n0\n0\n1\nHost\nMe\nOther\n", host_);
    EXPECT_EQ(2, g_lnch_lan_my_slot) << "a seat still occupied is kept";
    // Version 1 has two seats and sends the host's name, the other player's name and two numbers.
    // They put the host on seat 1, so "Me" lands on seat 0; the old seat 2 doesn't exist here and
    // can't be kept.
    deliver("NIVQ1 UPDATE\nHost\nMe\n1\n1", host_);
    EXPECT_EQ(0, g_lnch_lan_my_slot);
    EXPECT_TRUE(g_lnch_remote_lan_state.started);
    EXPECT_EQ("Me", g_lnch_remote_lan_state.slot_names[0]);
    deliver("NIVQ1 UPDATE\nHost\nSomeone\n0\n0\n", host_);
    EXPECT_FALSE(g_lnch_remote_lan) << "version 1 without this player's name";
}

// A JOIN the guest sent just before the KICK reached it seats it again at
// the host; the LEAVE it answers the KICK with frees that seat. An ERR ends a
// membership that holds no seat, so nothing is answered.
TEST_F(LanGuestTest, AKickIsAnsweredWithALeaveAndAnErrWithNothing) {
    for (const char *end : {"NIVQ1 KICK\n", "NIVQ1 ERR\nfull\n"}) {
        // Both datagrams end the membership, so each pass sets it up again. The endpoint is then
        // pointed at a real socket, since the answer goes to the host's address and can be read
        // only there.
        SetUp();
        const sockaddr_in host = other_player();
        g_lnch_lan_endpoint = "127.0.0.1:" + std::to_string(ntohs(host.sin_port));
        ASSERT_TRUE(qe_np_lan_udp_ensure(false, 0));
        deliver(end, host);
        EXPECT_FALSE(g_lnch_remote_lan) << end;
        // "NIVQ1 " is six characters, so index 6 is the command's first letter: K for KICK, E for
        // ERR.
        EXPECT_EQ(end[6] == 'K' ? "NIVQ3 LEAVE\n" + me_ + "\n;" : "", received(false)) << end;
    }
}

TEST_F(LanGuestTest, StartKickAndErr) {
    // The fields are counter, input delay, prediction, rollback and BIOS token. An empty counter
    // and an empty or missing delay keep the old value. An empty token line means openbios, while
    // a missing one sets nothing. A delay of 30 is brought down to 20.
    const struct {
        const char *what, *text;
        unsigned seq;
        const char *token;
        int delay;
    } starts[] = {
        {"only the counter, no line feed", "NIVQ1 START\n7", 7, "", 2},
        {"five empty fields", "NIVQ1 START\n\n\n\n\n\n", 7, "openbios", 2},
        {"everything", "NIVQ1 START\n9\n30\n3\n0\nscph1001\n", 9, "scph1001", 20},
    };
    for (const auto &c : starts) {
        // start_seq isn't reset: the second row sends an empty counter and expects the 7 that the
        // first row left, so the order of the rows matters.
        g_lnch_remote_lan_state.started = false;
        qe_np_set_session_bios_token("");
        g_lnch_lobby_input_delay = 2;
        deliver(c.text, host_);
        EXPECT_TRUE(g_lnch_remote_lan_state.started) << c.what;
        EXPECT_EQ(c.seq, g_lnch_remote_lan_state.start_seq) << c.what;
        EXPECT_STREQ(c.token, g_lnch_session_bios) << c.what;
        EXPECT_EQ(c.delay, g_lnch_lobby_input_delay) << c.what;
    }
    EXPECT_EQ(3, g_lnch_lobby_input_prediction);
    EXPECT_EQ(0, g_lnch_rollback);
    // These globals outlive the test, and TextsAndTheirLimits expects 4 and 1 in its BEACON and
    // START texts without setting them itself.
    g_lnch_lobby_input_prediction = 4, g_lnch_rollback = 1;
    qe_np_set_session_bios_token("");

    g_lnch_lan_my_slot = 2;
    deliver("NIVQ1 KICK\n", host_);
    EXPECT_FALSE(g_lnch_remote_lan);
    EXPECT_EQ(2, g_lnch_lan_my_slot) << "a kick leaves the seat number";
    EXPECT_EQ("", g_lnch_remote_lan_state.lobby_name);

    SetUp();
    deliver("NIVQ1 ERR\nfull\n", host_);
    EXPECT_FALSE(g_lnch_joined_lan);
}

TEST(LanLobbySenders, TextsAndTheirLimits) {
    QeLanLobbyState s;
    s.host_endpoint = "0.0.0.0:7777";
    s.max_slots = 3;
    s.slot_names[0] = "Host";
    s.password = "x";
    s.start_seq = 0;
    g_lnch_lobby_input_delay = 40;
    // The lobby and game names, not set above, go out as "LAN Lobby" and "PSX". The delay of 40 is
    // sent as 20, the same ceiling a guest applies to a START, and the password's own text is not
    // in the datagram.
    EXPECT_EQ("NIVQ1 BEACON\nLAN Lobby\nPSX\n0.0.0.0:7777\n1\n3\n1\n1\n20\n4\n1\n", qe_np_lan_format_beacon(s));
    g_lnch_lobby_input_delay = 2;
    EXPECT_EQ("NIVQ1 START\n5\n2\n4\n1\nopenbios\n", qe_np_lan_format_start(5, nullptr));
    // Eight names of 300 bytes make 2400 on their own, more than either limit below, so the
    // formatter has to shorten them.
    for (int k = 0; k < 8; k++) s.slot_names[k] = std::string(300, 'n'), s.slot_ids[k] = std::string(300, 'i');
    s.max_slots = 8;
    const std::string v3 = qe_np_lan_format_update(s, 3), v4 = qe_np_lan_format_update(s, 4);
    EXPECT_LE(v3.size(), 1535u);
    EXPECT_LE(v4.size(), 2047u);
    EXPECT_EQ("NIVQ3 UPDATE\n8\n0\n0\n1\n", v3.substr(0, 21));
    psx_lobby_set_display_name(std::string(63, 'd').c_str());
    // The header's 11 bytes, the name's 64 with its line feed and the password's 400 make 475
    // before the id is counted, so not even the password fits whole.
    g_lnch_remote_lan_state.password = std::string(400, 'p');
    const std::string join = qe_np_lan_format_join();
    EXPECT_EQ(447u, join.size()) << "cut to its buffer; no room left for the BIOS lines";
    g_lnch_remote_lan_state.password = "pw";
    // Either BIOS part is 13 characters long: a token of eight, two flags and three line feeds.
    EXPECT_EQ("openbios\n1\n0\n", qe_np_lan_format_join().substr(qe_np_lan_format_join().size() - 13));
    const PsxLobbyBiosOffer offer{1, 0, 1, 0};
    psx_lobby_set_bios_offer(&offer);
    EXPECT_EQ("scph1001\n0\n1\n", qe_np_lan_format_join().substr(qe_np_lan_format_join().size() - 13));
    psx_lobby_set_bios_offer(nullptr);
    psx_lobby_set_display_name("");
    g_lnch_remote_lan_state = QeLanLobbyState{};
    EXPECT_EQ(7777, qe_np_lan_endpoint_port("host"));
    EXPECT_EQ(7777, qe_np_lan_endpoint_port("h:0"));
    EXPECT_EQ(7790, qe_np_lan_endpoint_port("h:7790"));
    sockaddr_in a;
    EXPECT_FALSE(qe_np_lan_endpoint_address("lobby.example:7777", &a)) << "no name lookup";
}

// The players as separate processes, each in its own folder: a host that
// never broadcasts (loopback only) and two guests.
class LanPlayers : public psx_test::TempDirTest {
protected:
    bool start(LanPlayer &p, const std::string &name, const std::vector<std::string> &args) {
        return p.start(dir() / name, {}, args);
    }
};

TEST_F(LanPlayers, AHostAndTwoGuestsOnLoopback) {
    const int port = psx_test::free_loopback_port(SOCK_DGRAM);
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    LanPlayer host, ann, bo;
    ASSERT_TRUE(start(host, "host", {"quiet-host", endpoint, "Host", "3", "pw"}));
    ASSERT_TRUE(start(ann, "ann", {"guest", endpoint, "Ann", "pw"}));
    ASSERT_TRUE(start(bo, "bo", {"guest", endpoint, "Ann", "pw"}));
    // Both guests ask for the name Ann and start at about the same time, so either may be seated
    // first and the other gets " (2)". The list the host settles on becomes the reference for both
    // guests.
    const auto both_seated = [](const std::string &l) {
        return l == "seats 0 0 Host|Ann|Ann (2)" || l == "seats 0 0 Host|Ann (2)|Ann";
    };
    ASSERT_TRUE(host.wait_for(both_seated)) << host.last;
    // "seats 0 0 " is ten characters, and the names follow. The prefix is left out of comparisons
    // because index 6 holds the player's own seat, which differs between processes. shows() tests
    // the length first, as substr throws when it starts past the end of a short line such as
    // "out".
    const std::string seats = host.last.substr(10);
    const auto shows = [](const std::string &names) {
        return [names](const std::string &l) { return l.size() > 10 && l.substr(10) == names; };
    };
    EXPECT_TRUE(ann.wait_for(shows(seats))) << ann.last;
    EXPECT_TRUE(bo.wait_for(shows(seats))) << bo.last;
    const char ann_seat = ann.last[6], bo_seat = bo.last[6];
    EXPECT_NE(ann_seat, bo_seat);

    // Bo leaves: the host's file and Ann's copy agree. Ann's next JOIN makes
    // her name unique again, so she is plain "Ann" whichever seat she took
    // (she may have been "Ann (2)" when Bo joined first).
    bo.drop("leave");
    const std::string after = bo_seat == '1' ? "Host||Ann" : "Host|Ann|";
    EXPECT_TRUE(host.wait_line("seats 0 0 " + after)) << host.last;
    EXPECT_TRUE(ann.wait_for(shows(after))) << ann.last;
    // Cy takes the free seat and is kicked; then the host starts.
    LanPlayer cy;
    ASSERT_TRUE(start(cy, "cy", {"guest", endpoint, "Cy", "pw"}));
    // Bo's old seat is the only gap among the three, so Cy's place follows from bo_seat, and so
    // does the seat number given to the kick.
    const std::string with_cy = bo_seat == '1' ? "Host|Cy|Ann" : "Host|Ann|Cy";
    EXPECT_TRUE(cy.wait_for(shows(with_cy))) << cy.last;
    EXPECT_TRUE(ann.wait_for(shows(with_cy))) << ann.last;
    host.kick(cy, std::string(1, bo_seat));
    EXPECT_EQ("out", cy.last);
    EXPECT_TRUE(ann.wait_for(shows(after))) << ann.last;
    host.drop("start");
    EXPECT_TRUE(ann.wait_line("started 2")) << ann.last;

    // Wrong password: refused.
    LanPlayer eve;
    ASSERT_TRUE(start(eve, "eve", {"guest", endpoint, "Eve", "nope"}));
    EXPECT_TRUE(eve.wait_line("out")) << eve.last;
    host.drop("stop-host");
}

}  // namespace
