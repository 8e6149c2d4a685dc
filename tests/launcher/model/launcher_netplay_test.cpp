// The netplay views' logic over a recording fake callback table: connecting
// and listing, the advertised addresses, the error codes, joining, the seat
// model, the automatic delay and prediction, creating a lobby, leaving for a
// match, the player name, and the network settings file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_netplay_actions.h"
#include "launcher/model/launcher_netplay_settings.h"
#include "launcher/views/launcher_netplay_room.h"
#include "launcher/views/launcher_netplay_view.h"
#include "launcher/views/launcher_view_bodies.h"
#include "tests/launcher/fake_netplay.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

// The working folder for a scope (the settings file is relative to it).
struct ScopedChdir {
    // The member initialiser stores the current folder before the body switches to `to`. With the
    // two steps reversed, the destructor would go back to the new folder.
    explicit ScopedChdir(const std::filesystem::path &to) : from(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    // A local of the test body ends before gtest runs the fixture's teardown, so the working
    // folder is back outside the temporary folder by then.
    ~ScopedChdir() { std::filesystem::current_path(from); }
    std::filesystem::path from;
};

// The model holds a pointer to `table`, so a test can fill or replace a callback slot after SetUp
// and the model's next call uses it. `m` is declared last and so is destroyed first, before the
// table and the fake it reaches.
class NetplayTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        m = std::make_unique<LauncherModel>();
        table = make_table(fake);
        m->netplay = &table;
        m->netplay_available = true;
        m->players = 2;
        // -1 means no row is picked; joining in this state only gives the "Select a lobby" status.
        m->selected_lobby = -1;
    }
    FakeNp fake;
    TovrelLauncherCNetplayCallbacks table{};
    std::unique_ptr<LauncherModel> m;
};

TEST(NetplayDelayTest, AutomaticDelayAndPrediction) {
    struct Case {
        int t;
        bool rollback, turn;
        // Where set, the prediction is the delay plus 4: 3 gives 7, 10 gives 14. The sum stops at
        // 16, so a delay of 14 gives 16 and not 18. Without rollback no prediction is sent and the
        // fake keeps its -1.
        int delay, prediction;  // prediction -1: not set
    } cases[] = {
        {0, true, false, 3, 7},     {49, true, false, 3, 7},      {50, true, false, 4, 8},  {100, true, false, 6, 10},
        {300, true, false, 10, 14}, {0, true, true, 7, 11},       {120, true, true, 8, 12}, {100, false, false, 7, -1},
        {0, false, false, 4, -1},   {2000, false, false, 20, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "t=" << c.t << " rollback=" << c.rollback << " turn=" << c.turn);
        EXPECT_EQ(np_auto_input_delay(c.t, c.rollback, c.turn), c.delay);
        // The same through the host's Play, the highest latency among the others.
        FakeNp fake;
        // A fresh fake and model for each row: a delay or prediction recorded for one row can't
        // make the next one pass.
        TovrelLauncherCNetplayCallbacks table = make_table(fake);
        auto m = std::make_unique<LauncherModel>();
        m->netplay = &table;
        m->netplay_available = true;
        m->lobby_rollback = c.rollback;
        m->lobby_force_turn = c.turn;
        // The host's own 999 must not count: the rows with t=0 expect the lowest delays. The far
        // member has t and the near one t/2, so the highest of the others is t itself.
        fake.members = {member(0, "me", 999, 1), member(1, "far", c.t), member(2, "near", c.t / 2)};
        np_start_match(m.get(), &table);
        EXPECT_EQ(fake.delay_set, c.delay);
        EXPECT_EQ(fake.prediction_set, c.prediction);
        EXPECT_EQ(fake.ready, 1);
        EXPECT_STREQ(m->netplay_status, "Starting match\u2026");
    }
    EXPECT_EQ(np_auto_prediction(14), 16) << "capped at 16";
}

// The hand-set delay of 5 is not sent again, but the automatic prediction is still worked out from
// it: 5 + 4 = 9. The fake records that 9 although the start is refused, so a refusal does not hold
// back the prediction.
TEST_F(NetplayTest, StartWithHandSetValuesAndARefusedStart) {
    m->manual_input_delay = true;
    m->lobby_input_delay = 5;
    m->lobby_rollback = true;
    fake.start_result = 1;
    np_start_match(m.get(), &table);
    EXPECT_EQ(fake.delay_set, -1) << "a hand-set delay is left alone";
    EXPECT_EQ(fake.prediction_set, 9) << "the prediction follows the hand-set delay";
    EXPECT_STREQ(m->netplay_status, "Could not start lobby (need at least two players, or server rejected start).");
    // Accepted with the launch ready at once: the launcher leaves with the record.
    fake.start_result = 0;
    fake.launch_pending = 1;
    fake.launch.requested = 1;
    fake.launch.session_id = 42;
    // An accepted start goes on to the launch within the same call: the record is copied into the
    // settings (session 42 shows it is this one), the exit code becomes 1 and the pending flag is
    // cleared.
    np_start_match(m.get(), &table);
    EXPECT_EQ(m->exit_code, 1);
    EXPECT_EQ(m->settings.netplay_launch.session_id, 42u);
    EXPECT_EQ(fake.launch_pending, 0) << "cleared";
}

TEST_F(NetplayTest, ErrorCodesAreShownOnceAndCleared) {
    fake.last_error = "need_players";
    np_ingest_last_error(m.get(), &table);
    EXPECT_STREQ(m->netplay_status, "Need two players before starting.");
    EXPECT_EQ(fake.last_error, "");
    // Blanked by hand so that the second call can be judged: with the code already cleared, it
    // must leave the status untouched.
    m->netplay_status[0] = '\0';
    np_ingest_last_error(m.get(), &table);
    EXPECT_STREQ(m->netplay_status, "") << "shown once";
    // Used as a printf format, this code would read and write through arguments that were never
    // passed; it has to come out letter for letter.
    fake.last_error = "%s%n_odd";
    np_ingest_last_error(m.get(), &table);
    EXPECT_STREQ(m->netplay_status, "Lobby error: %s%n_odd") << "a code is text, never a format";
    char text[160];
    np_error_text("disc_mismatch", text, sizeof text);
    EXPECT_STREQ(text, "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump.");
}

TEST_F(NetplayTest, ConnectAndList) {
    std::snprintf(m->settings.player_name, sizeof m->settings.player_name, "Ann");
    // The name goes out first and the list request last on each call. The connect between them is
    // made only when the session is neither connected nor connecting, which the three parts of
    // this test cover in turn.
    np_connect_and_list(m.get());
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"name Ann", "connect", "request_list"}));
    EXPECT_TRUE(m->lobby_list_requested);
    EXPECT_STREQ(m->netplay_status, "Connecting to lobby server\u2026");
    // Connected: no new connection, the status is left as it is.
    fake.calls.clear();
    fake.connected = true;
    launcher_copy_text(m->netplay_status, "kept");
    np_connect_and_list(m.get());
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"name Ann", "request_list"}));
    EXPECT_STREQ(m->netplay_status, "kept");
    // A connection under way is not started again.
    fake.calls.clear();
    fake.connected = false;
    fake.connecting = true;
    np_connect_and_list(m.get());
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"name Ann", "request_list"}));
}

TEST_F(NetplayTest, AdvertisedAddresses) {
    fake.addresses = {{"192.168.1.5", "eth0"}, {"10.0.0.2", "wlan0"}, {"192.168.1.5", "eth0 again"}, {"", "empty"}};
    launcher_copy_text(m->preferred_ip, "172.16.0.9");
    np_refresh_host_ip(m.get());
    ASSERT_EQ(m->host_address_count, 2) << "duplicates and empty addresses skipped";
    EXPECT_STREQ(m->host_addresses[1].label, "wlan0");
    EXPECT_STREQ(m->host_ip, "192.168.1.5") << "a preferred address no adapter has: the first";
    // The unmatched preference is overwritten with the address chosen instead, so the two fields
    // agree after a refresh.
    EXPECT_STREQ(m->preferred_ip, "192.168.1.5");
    launcher_copy_text(m->preferred_ip, "10.0.0.2");
    np_refresh_host_ip(m.get());
    EXPECT_STREQ(m->host_ip, "10.0.0.2");
    // No address at all, and no fallback.
    fake.addresses.clear();
    np_refresh_host_ip(m.get());
    // This is a placeholder and no address; np_create_allowed refuses it, as CreateLobbyGate
    // checks.
    EXPECT_STREQ(m->host_ip, "Unavailable");
    // The one-address fallback.
    table.local_ip = [](void *, char *buf, size_t size) {
        // Used only when the address list is empty. The result 1 reports that an address was
        // written, and the single entry gets a fixed label because this callback supplies none.
        std::snprintf(buf, size, "127.0.0.1");
        return 1;
    };
    np_refresh_host_ip(m.get());
    ASSERT_EQ(m->host_address_count, 1);
    EXPECT_STREQ(m->host_addresses[0].label, "Local network");
    EXPECT_STREQ(m->host_ip, "127.0.0.1");
}

TEST_F(NetplayTest, JoiningTheSelectedRow) {
    fake.lobbies = {lobby("abc", "Open", 0), lobby("lan:10.0.0.2:7777", "LAN - Home", 4), lobby("def", "Secret", 2, 1)};
    np_join_selected(m.get());
    EXPECT_STREQ(m->netplay_status, "Select a lobby from the server list.");
    // Past the three rows, as happens when the list shrinks under a selection. The index has to be
    // checked against the current list before the row is read.
    m->selected_lobby = 7;
    np_join_selected(m.get());
    EXPECT_STREQ(m->netplay_status, "Selected lobby is no longer available.");
    // Max players 0: the game's count clamped to 2..8.
    m->players = 1;
    m->selected_lobby = 0;
    np_join_selected(m.get());
    EXPECT_EQ(fake.joined_id, "abc");
    EXPECT_EQ(m->room_seats, 2);
    EXPECT_FALSE(m->in_lan_room);
    // `rfind(..., 0) == 0` is a prefix test: the port after the colon comes from a search and can
    // differ from run to run.
    EXPECT_EQ(fake.calls.back().rfind("join 0.0.0.0:", 0), 0u) << fake.calls.back();
    m->selected_lobby = 1;
    np_join_selected(m.get());
    EXPECT_TRUE(m->in_lan_room);
    // The endpoint is the row's id without its "lan:" prefix. That prefix also marks the room as a
    // LAN room, while "abc" above did not.
    EXPECT_STREQ(m->room_endpoint, "10.0.0.2:7777");
    EXPECT_EQ(m->room_seats, 4);
    // A locked row asks for the password: no port search, no join.
    const size_t calls = fake.calls.size();
    launcher_copy_text(m->join_password, "old");
    m->selected_lobby = 2;
    np_join_selected(m.get());
    EXPECT_TRUE(m->join_password_open);
    EXPECT_STREQ(m->join_password, "");
    EXPECT_EQ(fake.calls.size(), calls);
    // Refusals and their texts.
    struct Case {
        int result;
        const char *text;
    } cases[] = {{-2, "Incorrect password."},
                 {-3, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list."},
                 {-1, "Could not join lobby."}};
    for (const Case &c : cases) {
        fake.join_result = c.result;
        // Row 0 has no password, so each join reaches the session and its result code picks the
        // text.
        m->selected_lobby = 0;
        np_join_selected(m.get());
        EXPECT_STREQ(m->netplay_status, c.text) << c.result;
    }
}

// The whole text must be digits, at most five, with a value from 1 to 65535. Leading zeros are
// fine within five digits ("00080"), but a leading blank is not, though strtol would skip it.
TEST(NetplayPortTest, PortTexts) {
    for (const char *bad : {"0", "65536", "77a7", "", "-1", "123456", " 80"})
        EXPECT_FALSE(np_port_text_valid(bad)) << bad;
    for (const char *good : {"1", "7777", "65535", "00080"}) EXPECT_TRUE(np_port_text_valid(good)) << good;
}

TEST_F(NetplayTest, CreateLobbyGate) {
    m->disc_verify.status = 1;  // no disc profile: any disc will do
    launcher_copy_text(m->host_port, "7777");
    launcher_copy_text(m->host_ip, "10.0.0.2");
    // The passing case comes first, so each refusal below is due to the one field that was
    // changed.
    EXPECT_TRUE(np_create_allowed(m.get()));
    for (const char *ip : {"Detecting...", "Unavailable", ""}) {
        launcher_copy_text(m->host_ip, ip);
        EXPECT_FALSE(np_create_allowed(m.get())) << ip;
    }
    // A valid address again, or the port cases would be refused for the address left by the loop.
    launcher_copy_text(m->host_ip, "10.0.0.2");
    for (const char *port : {"0", "65536", "77a7"}) {
        launcher_copy_text(m->host_port, port);
        EXPECT_FALSE(np_create_allowed(m.get())) << port;
    }
}

TEST_F(NetplayTest, CreateALanLobby) {
    // Creating the lobby writes "saves/netplay/network settings" relative to the working folder;
    // without the change of folder the test would write into the folder it was started from.
    ScopedChdir here(dir());
    launcher_copy_text(m->host_ip, "127.0.0.1");
    launcher_copy_text(m->host_port, "0");
    m->host_lan_only = true;
    m->players = 6;
    // More than the game's 6 players, so the lobby is created with 6 seats and the room keeps the
    // same number.
    m->host_max_players = 9;
    char status[160];
    // A port the session refuses as taken.
    launcher_copy_text(m->host_port, "40123");
    fake.create_result = -4;
    EXPECT_FALSE(np_create_lobby(m.get(), status, sizeof status));
    EXPECT_STREQ(status, "Port 40123 is already in use. Choose a different port for this LAN lobby.");
    fake.create_result = 0;
    // The refused attempt leaves the model usable: the same port is tried again and now accepted,
    // and only then are the room entered and the settings saved.
    ASSERT_TRUE(np_create_lobby(m.get(), status, sizeof status)) << status;
    EXPECT_EQ(fake.calls.back(), "create Netplay Lobby lan=1 seats=6");
    EXPECT_EQ(fake.created_endpoint, "127.0.0.1:40123");
    EXPECT_TRUE(m->in_lan_room);
    EXPECT_EQ(m->room_seats, 6);
    EXPECT_FALSE(m->host_modal_open);
    EXPECT_EQ(read_text(dir() / "saves" / "netplay" / "network settings"),
              "lobby_url=\npreferred_ip=127.0.0.1\npreferred_port=40123\n");
}

TEST_F(NetplayTest, SeatModel) {
    // With four seats, seat 9 is out of range and dropped, "Second" replaces "First" at seat 1,
    // and the nameless member leaves seat 3 free. Seats 0 and 1 remain, hence two occupied. The
    // waiting count is taken from the members left in seats, so "First" is not in it.
    fake.members = {member(0, "Host", -1), member(9, "Nowhere", 5), member(1, "First", 20),
                    member(1, "Second", 30, 0, 0), member(3, "", 0)};
    fake.members[0].is_host = 1;
    m->room_seats = 4;
    NpSeats seats;
    np_build_seats(m.get(), &table, seats);
    EXPECT_EQ(seats.count, 4);
    EXPECT_TRUE(seats.is_host);
    EXPECT_STREQ(seats.member[1].name, "Second") << "the later member at a seat wins";
    EXPECT_FALSE(seats.occupied[3]) << "a seat without a name is free";
    EXPECT_EQ(seats.occupied_count, 2);
    EXPECT_STREQ(seats.waiting, "Second");
    EXPECT_EQ(seats.waiting_count, 1);
    // The session's slot count wins and is kept; one or less gives two; at most eight.
    struct Case {
        int max_slots, room_seats, players, want;
    } cases[] = {{6, 4, 2, 6}, {0, 0, 1, 2}, {0, 0, 5, 5}, {1, 1, 2, 2}, {12, 3, 2, 8}};
    for (const Case &c : cases) {
        // All three inputs are set for each row, so a count kept from the row before can't decide
        // this one. With no slots and no room seats the players count is used: 5 stays 5, 1 is
        // raised to 2.
        fake.max_slots = c.max_slots;
        m->room_seats = c.room_seats;
        m->players = c.players;
        np_build_seats(m.get(), &table, seats);
        EXPECT_EQ(seats.count, c.want) << c.max_slots << " " << c.room_seats << " " << c.players;
    }
}

TEST_F(NetplayTest, LeavingForAMatch) {
    fake.launch.requested = 0;
    np_try_launch(m.get());
    EXPECT_EQ(m->exit_code, 0) << "no valid launch record";
    fake.launch.requested = 1;
    fake.launch.input_delay = 6;
    fake.launch_pending = 1;
    // A mod commit that fails keeps the launch pending.
    TovrelLauncherCModProvider mods{};
    // The provider is zeroed apart from these two slots. A result of 0 means the commit failed,
    // and the text from `error` is appended to "Cannot start: ".
    mods.commit_netplay = [](void *, const char *) { return 0; };
    mods.error = [](void *) { return "mods: no"; };
    m->mods = &mods;
    np_try_launch(m.get());
    EXPECT_EQ(m->exit_code, 0);
    EXPECT_STREQ(m->netplay_status, "Cannot start: mods: no");
    EXPECT_EQ(fake.launch_pending, 1);
    // `m->mods` points at this object, so the new slot takes effect at once. The launch kept
    // pending by the failure now goes through with the same record.
    mods.commit_netplay = [](void *, const char *) { return 1; };
    np_try_launch(m.get());
    EXPECT_EQ(m->exit_code, 1);
    EXPECT_EQ(m->settings.netplay_launch.input_delay, 6);
}

TEST_F(NetplayTest, PlayerNameAndTheLobbyName) {
    np_save_player_name(m.get(), "Ann");
    EXPECT_STREQ(m->host_lobby_name, "Ann's Lobby");
    EXPECT_EQ(fake.calls.back(), "name Ann");
    np_save_player_name(m.get(), "Bob");
    EXPECT_STREQ(m->host_lobby_name, "Bob's Lobby") << "the default follows the name";
    // No longer the name built from the player's name, so saving another player name must not
    // replace it.
    launcher_copy_text(m->host_lobby_name, "Friday night");
    np_save_player_name(m.get(), "Cy");
    EXPECT_STREQ(m->host_lobby_name, "Friday night") << "a typed name stays";
    // The prompt the Netplay view raised, cancelled without a name: back to the Dashboard.
    auto fresh = std::make_unique<LauncherModel>();
    fresh->view = 3;
    fresh->name_prompt_open = fresh->name_prompt_from_netplay = true;
    np_cancel_player_name(fresh.get());
    EXPECT_EQ(fresh->view, 0);
    EXPECT_FALSE(fresh->name_prompt_open);
    // With a name, cancelling keeps the view and puts the name back into the editor.
    m->view = 3;
    m->name_prompt_open = true;
    launcher_copy_text(m->lobby_player_name, "typo");
    np_cancel_player_name(m.get());
    EXPECT_EQ(m->view, 3);
    EXPECT_STREQ(m->lobby_player_name, "Cy");
}

TEST(NetplayLobbyLabelTest, NamesAndTags) {
    TovrelLauncherCNetplayLobby row = lobby("x", "", 2);
    char label[128];
    np_lobby_label(row, label, sizeof label);
    EXPECT_STREQ(label, "Unnamed lobby");
    row = lobby("x", "Mine##id", 2, 1);
    np_lobby_label(row, label, sizeof label);
    EXPECT_STREQ(label, "Mine##id  [locked]");
    // With no terminating zero, the label code has to stop at the array's size. The expected
    // length is 64 plus 21 for the two tags, 85 in all.
    std::memset(row.name, 'n', sizeof row.name);  // 64 characters, unterminated
    row.kind = 1;
    np_lobby_label(row, label, sizeof label);
    EXPECT_EQ(std::strlen(label), 64u + std::strlen("  [PSX-Link] [locked]"));
    EXPECT_LE(std::strlen(label), 95u);
}

TEST_F(NetplayTest, NetworkSettingsFile) {
    const std::string path = (dir() / "network settings").string();
    // Near misses among the keys: a blank before the equals sign, a longer key and a line without
    // an equals sign are all ignored. The empty port at the end does not undo the 7000 before it,
    // and the carriage returns do not end up in the values.
    write_text(path,
               "lobby_url=\r\nlobby_url =http://bad\r\npreferred_ipx=1.1.1.1\r\nno equals\r\n"
               "preferred_ip=10.0.0.7\r\npreferred_port=7000\r\npreferred_port=\r\n");
    launcher_copy_text(m->lobby_url, "http://descriptor");
    ASSERT_TRUE(np_read_network_settings(m.get(), path.c_str()));
    EXPECT_STREQ(m->lobby_url, "http://descriptor") << "an empty value keeps the descriptor's URL";
    EXPECT_STREQ(m->host_ip, "10.0.0.7");
    EXPECT_STREQ(m->preferred_ip, "10.0.0.7");
    EXPECT_STREQ(m->host_port, "7000");
    // A line longer than 319 characters: its rest is no line of its own.
    write_text(path, "lobby_url=" + std::string(400, 'a') + "preferred_port=1\npreferred_port=2\n");
    ASSERT_TRUE(np_read_network_settings(m.get(), path.c_str()));
    EXPECT_STREQ(m->host_port, "2");
    EXPECT_FALSE(np_read_network_settings(m.get(), (dir() / "none").c_str()));
    // Written whole through a temporary file, in the keys' order.
    const std::string out = (dir() / "saves" / "netplay" / "network settings").string();
    // With no preferred address, the file gets the host address instead.
    m->preferred_ip[0] = '\0';
    launcher_copy_text(m->host_ip, "10.0.0.8");
    ASSERT_TRUE(np_write_network_settings(m.get(), out.c_str()));
    EXPECT_EQ(read_text(out), "lobby_url=" + std::string(m->lobby_url) + "\npreferred_ip=10.0.0.8\npreferred_port=2\n");
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
    // A failed write keeps the old file and says so.
    write_text(dir() / "blocker", "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(np_write_network_settings(m.get(), (dir() / "blocker" / "network settings").c_str()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("could not write"), std::string::npos);
    // A folder sitting at the temporary file's name stops the write before the real file is
    // touched, so the old settings survive.
    std::filesystem::create_directories(dir() / "locked" / "network settings.tmp");
    write_text(dir() / "locked" / "network settings", "old\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(np_write_network_settings(m.get(), (dir() / "locked" / "network settings").c_str()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_text(dir() / "locked" / "network settings"), "old\n");
}

TEST_F(NetplayTest, TheViewsFrame) {
    ScopedChdir here(dir());
    std::filesystem::create_directories(dir() / "saves" / "netplay");
    write_text(dir() / "saves" / "netplay" / "network settings", "lobby_url=http://from-file\n");
    std::string url_set;
    static std::string *s_url = nullptr;
    // The callback is a plain C function pointer and its lambda can't capture, so it reaches the
    // local string through this static pointer, set anew on each run.
    s_url = &url_set;
    table.set_lobby_url = [](void *, const char *url) { *s_url = url; };
    // The "already loaded" mark lasts for the whole process. Clearing it here makes this frame
    // read the file whatever ran before, and clearing it again at the end keeps it from leaking
    // into later tests.
    np_forget_network_settings_loaded();
    np_view_frame(m.get());
    EXPECT_EQ(url_set, "http://from-file");
    EXPECT_TRUE(m->name_prompt_open) << "no player name yet";
    EXPECT_TRUE(m->name_prompt_from_netplay);
    EXPECT_TRUE(m->lobby_list_requested);
    EXPECT_EQ(m->selected_lobby, -1);
    EXPECT_STREQ(m->netplay_status, "Could not reach lobby server.") << "not connected, nothing under way";
    // Read once per process.
    url_set.clear();
    np_view_frame(m.get());
    EXPECT_EQ(url_set, "");
    // Connected: the "Connecting" status clears.
    fake.connected = true;
    // The same text np_connect_and_list sets; once the session is connected, a frame removes it.
    launcher_copy_text(m->netplay_status, "Connecting to lobby server\u2026");
    np_view_frame(m.get());
    EXPECT_STREQ(m->netplay_status, "");
    np_forget_network_settings_loaded();
}

}  // namespace
}  // namespace psx_test
