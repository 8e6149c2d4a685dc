// The lobby connection against a raw Python server that plays one
// adversarial scenario per run: the handshake and its answer, the frames the
// pump takes out of the receive buffer, the outgoing queue, the connect
// worker's generations and the identity a disconnect keeps.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/lobby/psx_lobby_internal.h"
#include "tests/netplay/service_process.h"
#include "tests/support/temp_dir.h"

namespace {

// The port stays 0 when the process does not start or its first line is not a port line.
// connect_upgraded then returns false, and psx_lobby_connect refuses the URL with -1, so a dead
// server shows up as a failed assertion at connect time.
struct RawServer {
    ServiceProcess process;
    uint16_t port = 0;
    std::vector<std::string> seen;

    explicit RawServer(const char *scenario) {
        std::string line;
        // The checks run left to right, so a line is read once the process runs. A first line of
        // "port 4321" passes the prefix test, and the text from its fifth character on gives 4321.
        if (process.start({PSX_SYSTEM_PYTHON3, PSX_NETPLAY_TEST_DIR "/raw_ws_server.py", scenario}) &&
            process.read_line(line) && line.rfind("port ", 0) == 0)
            port = uint16_t(std::atoi(line.c_str() + 5));
    }
    std::string url(const char *path = "/") const { return "ws://127.0.0.1:" + std::to_string(port) + path; }
    // Waits until the server has printed `line` (lines it printed are kept).
    bool saw(const std::string &line, int timeout_ms = 3000) {
        // Earlier calls may already have read the wanted line while waiting for another one, so
        // the kept lines are searched before a new one is read. The time limit applies to each
        // read and starts again with the next line. Nothing here pumps the client.
        for (;;) {
            for (const std::string &l : seen)
                if (l == line) return true;
            std::string next;
            if (!process.read_line(next, timeout_ms)) return false;
            seen.push_back(next);
        }
    }
    int count_prefix(const std::string &prefix) {
        // Takes in the output still to be read before counting, so the count covers the whole run
        // and not just the lines since the last call. The match is by prefix: "frame" also counts
        // lines such as "frame 8 queued 1".
        for (const std::string &l : process.lines(50)) seen.push_back(l);
        int n = 0;
        for (const std::string &l : seen) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

struct LobbyConnection : ::testing::Test {
    // The tap writes here through a raw pointer, so the tap has to be removed before the fixture
    // goes away.
    std::vector<std::string> got;

    static void tap(const char *text, void *user) { static_cast<std::vector<std::string> *>(user)->push_back(text); }
    void SetUp() override { lobby_set_message_tap(tap, &got); }
    void TearDown() override {
        // The order matters: the disconnect comes first, the pump then runs until the connect
        // worker is done, and the tap goes last. A worker left over here would reach into the next
        // test, since the client's state is global.
        psx_lobby_disconnect();
        pump_until([] { return !psx_lobby_connecting(); });
        lobby_set_message_tap(nullptr, nullptr);
    }
    // Pumps until cond holds; false after the time limit.
    static bool pump_until(const std::function<bool()> &cond, int timeout_ms = 3000) {
        // Time is counted in sleeps of 5 ms, so 3000 allows 600 rounds; time spent in the pump or
        // in cond comes on top. Each round pumps before it asks, so a condition that already holds
        // still costs one pump.
        for (int waited = 0; waited < timeout_ms; waited += 5) {
            psx_lobby_pump();
            if (cond()) return true;
            usleep(5000);
        }
        return false;
    }
    bool connect_upgraded(RawServer &server, const char *path = "/") {
        if (!server.port || psx_lobby_connect(server.url(path).c_str()) != 0) return false;
        // Waits for the WebSocket handshake, not just the TCP connection: psx_lobby_connected()
        // already returns 1 while the server's answer is outstanding.
        return pump_until([] { return g_lc.upgraded == 1; });
    }
    bool received(const std::string &text) {
        // Searches the whole list each round, so a message delivered before the call counts too.
        // The text must match in full.
        return pump_until([&] {
            for (const std::string &g : got)
                if (g == text) return true;
            return false;
        });
    }
};

// The scheme may be left out, a missing port becomes 8765 and a missing path "/". Ports run from 1
// to 65535. The row with 4294976061 is 2^32 + 8765: cut to 32 bits it would pass as 8765, so the
// range has to be checked on the uncut number.
TEST(LobbyUrl, Parsing) {
    struct Case {
        const char *url;
        int result;
        const char *host;
        int port;
        const char *path;
    } cases[] = {
        {"ws://192.0.2.10:9000/rooms?x=1", 0, "192.0.2.10", 9000, "/rooms?x=1"},
        {"ws://lobby.example", 0, "lobby.example", 8765, "/"},
        {"lobby.example:1", 0, "lobby.example", 1, "/"},
        {"ws://[::1]:9000/x", 0, "[::1]:9000", 8765, "/x"},
        {"ws://host:65535", 0, "host", 65535, "/"},
        {"ws://host:0", -1, "", 0, ""},
        {"ws://host:65536", -1, "", 0, ""},
        {"ws://host:4294976061", -1, "", 0, ""},
        {"ws://host:80x", -1, "", 0, ""},
        {"ws://host:", -1, "", 0, ""},
        {"wss://host:9000/", -1, "", 0, ""},
        {"ws:///path", -1, "", 0, ""},
        {"ws://:9000/", -1, "", 0, ""},
    };
    for (const Case &c : cases) {
        char host[128] = "", path[128] = "";
        int port = 0;
        ASSERT_EQ(c.result, lobby_parse_url(c.url, host, sizeof host, &port, path, sizeof path)) << c.url;
        // A refused row has no expected parts; its host, port and path are placeholders.
        if (c.result) continue;
        EXPECT_STREQ(c.host, host) << c.url;
        EXPECT_EQ(c.port, port) << c.url;
        EXPECT_STREQ(c.path, path) << c.url;
    }
    char host[128], path[128];
    int port;
    // 128 characters need 129 bytes with the terminator, one more than the buffer holds. The
    // parser must refuse such a host rather than shorten it, as a shortened name would be a
    // different host.
    const std::string long_host = "ws://" + std::string(128, 'h') + ":1/";
    EXPECT_EQ(-1, lobby_parse_url(long_host.c_str(), host, sizeof host, &port, path, sizeof path)) << "not cut";
    // The slash and 127 letters make 128 characters, again one byte too many for the path buffer.
    const std::string long_path = "ws://h/" + std::string(127, 'p');
    EXPECT_EQ(-1, lobby_parse_url(long_path.c_str(), host, sizeof host, &port, path, sizeof path));
}

TEST_F(LobbyConnection, RefusedUrlsLeaveTheClientIdle) {
    for (const char *url : {"wss://127.0.0.1:9/", "ws://127.0.0.1:0/", "ws://127.0.0.1:65536/"}) {
        // The refusal comes back from the call itself, and no connect attempt is under way
        // afterwards.
        EXPECT_EQ(-1, psx_lobby_connect(url)) << url;
        EXPECT_EQ(0, psx_lobby_connecting()) << url;
        EXPECT_EQ(0, psx_lobby_connected()) << url;
    }
    psx_test::ScopedEnv env("PSX_NET_LOBBY_URL", "ws://10.1.2.3:9999/lobby");
    EXPECT_STREQ("ws://10.1.2.3:9999/lobby", psx_lobby_default_url());
    psx_test::ScopedEnv empty("PSX_NET_LOBBY_URL", "");
    EXPECT_STREQ("ws://127.0.0.1:8765/", psx_lobby_default_url());
}

TEST_F(LobbyConnection, HandshakeAndTheFirstFramesInOneSegment) {
    RawServer server("oneseg");
    ASSERT_TRUE(connect_upgraded(server, "/rooms?x=1"));
    EXPECT_TRUE(server.saw("request GET /rooms?x=1 HTTP/1.1"));
    EXPECT_TRUE(server.saw("header Host: 127.0.0.1:" + std::to_string(server.port)));
    EXPECT_TRUE(server.saw("header Sec-WebSocket-Version: 13"));
    // saw() does not pump, so got still holds just what the pumps inside connect_upgraded
    // delivered. Frames that arrive behind the handshake answer must therefore be handled without
    // waiting for more data from the socket.
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), got) << "delivered in the pump that took the answer";
    EXPECT_STREQ("127.0.0.1", g_lc.peer_address);
}

TEST_F(LobbyConnection, AdversarialServerFrames) {
    // Rows with after_bad_frame expect the connection to survive a frame the client discards, and
    // to deliver the message that follows. The two big rows mark the size limit: 4092 bytes of
    // text and the 4-byte WebSocket header make 4096 and get through, while one byte more ends the
    // connection.
    struct Case {
        const char *scenario;
        std::vector<std::string> delivered;
        bool stays_connected;
        bool after_bad_frame;
    } cases[] = {
        {"masked", {"after-masked"}, true, true},
        {"len127", {"after-127"}, true, true},
        {"ping", {"after-ping"}, true, false},
        {"split", {"split-" + std::string(200, 's')}, true, false},
        {"coalesced", {"one", "two"}, true, false},
        {"big4092", {std::string(4092, 'a'), "tail"}, true, false},
        {"big4093", {}, false, false},
        {"close", {}, false, false},
    };
    for (const Case &c : cases) {
        // The rows share one fixture, so messages of the previous scenario must go before the
        // exact comparison below.
        got.clear();
        RawServer server(c.scenario);
        ASSERT_TRUE(connect_upgraded(server)) << c.scenario;
        if (c.after_bad_frame) {
            ASSERT_TRUE(server.saw("sent")) << c.scenario;
            // FIONREAD gives the number of bytes still unread in the socket. Zero means something
            // only after the server has reported "sent"; before that, an empty socket could just
            // mean that the frame has not arrived.
            ASSERT_TRUE(pump_until([] {
                int waiting = -1;
                return ioctl(g_lc.socket, FIONREAD, &waiting) == 0 && waiting == 0;
            })) << c.scenario;
            psx_lobby_pump();
            EXPECT_EQ(0u, g_lc.recv_fill) << c.scenario << ": the bad frame emptied the buffer";
            // The discarded frame must be out of the buffer before this goes out, or the message
            // that follows could be lost along with it.
            lobby_send_now("next");
        }
        if (c.stays_connected) {
            // Waiting for the last expected message and then comparing the whole list also catches
            // a wrong order or an extra message in between.
            EXPECT_TRUE(received(c.delivered.back())) << c.scenario;
            EXPECT_EQ(c.delivered, got) << c.scenario;
            EXPECT_EQ(1, psx_lobby_connected()) << c.scenario;
        } else {
            EXPECT_TRUE(pump_until([] { return !psx_lobby_connected(); })) << c.scenario;
            EXPECT_TRUE(got.empty()) << c.scenario;
            EXPECT_TRUE(server.saw("closed")) << c.scenario << ": no close reply, the socket just closes";
            EXPECT_EQ(0, server.count_prefix("frame")) << c.scenario;
        }
        // Needed before the next row: a connect on a live connection returns 0 and changes
        // nothing, so the next scenario would run against the old server.
        psx_lobby_disconnect();
    }
}

TEST_F(LobbyConnection, RejectedAnswersDisconnect) {
    for (const char *scenario : {"no101", "badaccept"}) {
        RawServer server(scenario);
        ASSERT_EQ(0, psx_lobby_connect(server.url().c_str()));
        // No pump has run yet, so the request has to go out without the pump's help. It also
        // proves that the server was reached, and that the disconnect below follows from its
        // answer.
        ASSERT_TRUE(server.saw("request GET / HTTP/1.1")) << scenario;
        int upgraded = 0;
        EXPECT_TRUE(pump_until([&] {
            // Collects the flag over every round. A disconnect could clear it again, so a look at
            // the end alone would miss a client that accepted the answer for a moment.
            upgraded |= g_lc.upgraded;
            return !psx_lobby_connecting() && !psx_lobby_connected();
        })) << scenario;
        EXPECT_EQ(0, upgraded) << scenario;
        EXPECT_TRUE(server.saw("closed")) << scenario;
    }
}

TEST_F(LobbyConnection, QueuedBeforeTheAnswerGoesFirstAndTheNinthIsDropped) {
    RawServer server("delay");
    ASSERT_EQ(0, psx_lobby_connect(server.url().c_str()));
    // This is the state between the TCP connection and the handshake answer, in which messages are
    // queued instead of sent.
    ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 1; }));
    for (int i = 1; i <= 9; i++) lobby_send_now(("queued " + std::to_string(i)).c_str());
    EXPECT_EQ(8, g_lc.queue_count);
    ASSERT_TRUE(pump_until([] { return g_lc.upgraded == 1; }));
    lobby_send_now("after the answer");
    // The number after "frame" is the payload length: "queued 1" has 8 characters, "after the
    // answer" has 16.
    for (int i = 1; i <= 8; i++) EXPECT_TRUE(server.saw("frame 8 queued " + std::to_string(i))) << i;
    EXPECT_TRUE(server.saw("frame 16 after the answer"));
    EXPECT_EQ(0, server.count_prefix("frame 8 queued 9"));
    std::vector<std::string> order;
    // seen keeps the order of arrival, and count_prefix above has read in the rest. Eight queued
    // messages and the later one make nine.
    for (const std::string &l : server.seen)
        if (l.rfind("frame", 0) == 0) order.push_back(l);
    ASSERT_EQ(9u, order.size());
    EXPECT_EQ("frame 16 after the answer", order.back());
    EXPECT_EQ(0, server.count_prefix("unmasked"));
}

// A send that would block mid-frame leaves the rest of that frame pending;
// the pump finishes it before any other frame, so every frame arrives whole.
TEST_F(LobbyConnection, AFrameCutByAFullSocketIsFinishedFirst) {
    RawServer server("slowread");
    ASSERT_TRUE(connect_upgraded(server));
    // A small send buffer makes the socket fill quickly, in the middle of a frame, while the
    // server is slow to read.
    const int small = 4096;
    ASSERT_EQ(0, setsockopt(g_lc.socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
    const std::string big(2000, 'b');
    int accepted = 0;
    bool cut = false;
    for (int i = 0; i < 4000 && !cut; i++) {
        accepted += lobby_send_now(big.c_str());
        // A masked client frame with 2000 bytes of payload has 8 header bytes: 2 basic, 2 for the
        // extended length and 4 for the mask. Fewer than 2008 pending bytes, but more than none,
        // mean that part of the frame has already left.
        cut = !g_lc.out_pending.empty() && g_lc.out_pending.size() < big.size() + 8;
    }
    ASSERT_TRUE(cut) << "the socket never filled";
    // These arrive while a frame is half sent, so they must wait behind it. accepted grows by what
    // each call returns, which leaves refused messages out of the expected count.
    for (int i = 0; i < 5; i++) accepted += lobby_send_now(big.c_str());
    ASSERT_TRUE(pump_until([] { return g_lc.out_pending.empty() && g_lc.queue_count == 0; }, 5000));
    ASSERT_TRUE(pump_until([&] { return server.count_prefix("frame 2000 uniform") >= accepted; }, 5000));
    // The wait above counts intact frames; this counts every line that starts with "frame". Equal
    // numbers mean that no frame arrived mixed with another or twice.
    EXPECT_EQ(accepted, server.count_prefix("frame"));
    EXPECT_EQ(0, server.count_prefix("frame-64bit"));
    EXPECT_EQ(1, psx_lobby_connected());
}

TEST_F(LobbyConnection, ConnectWhileConnectingChangesNothing) {
    RawServer first("silent"), second("silent");
    ASSERT_EQ(0, psx_lobby_connect(first.url().c_str()));
    EXPECT_EQ(1, psx_lobby_connecting());
    // The ignored call returns 0 as well, so the result does not tell the two apart. The proof is
    // that the second server gets no request and that the port stays the first one's.
    EXPECT_EQ(0, psx_lobby_connect(second.url().c_str()));
    ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 1; }));
    EXPECT_EQ(0, psx_lobby_connect(second.url().c_str())) << "connected: nothing changes";
    EXPECT_TRUE(first.saw("request GET / HTTP/1.1"));
    EXPECT_EQ(0, second.count_prefix("request"));
    EXPECT_EQ(first.port, g_lc.port);
}

TEST_F(LobbyConnection, ADisconnectDiscardsTheWorkersSocket) {
    RawServer first("silent"), second("welcome");
    ASSERT_EQ(0, psx_lobby_connect(first.url().c_str()));
    // The disconnect does not wait for the worker, which may still be connecting. The pump below
    // notices its end, and the connection must stay down even if the worker had succeeded.
    psx_lobby_disconnect();
    EXPECT_EQ(0, psx_lobby_connected());
    ASSERT_TRUE(pump_until([] { return !psx_lobby_connecting(); }));
    EXPECT_EQ(0, psx_lobby_connected());
    // The worker gave up before connecting, or its late socket was closed.
    if (first.count_prefix("request") > 0) {
        EXPECT_TRUE(first.saw("closed"));
    }

    // Again, with a new connect right behind the disconnect: it waits for the
    // old worker and starts afresh on the new URL.
    ASSERT_EQ(0, psx_lobby_connect(first.url().c_str()));
    psx_lobby_disconnect();
    ASSERT_EQ(0, psx_lobby_connect(second.url().c_str()));
    ASSERT_TRUE(pump_until([] { return g_lc.upgraded == 1; }));
    EXPECT_EQ(second.port, g_lc.port);
    EXPECT_TRUE(received("{\"op\":\"welcome\",\"player_id\":\"p-1\"}"));
}

TEST_F(LobbyConnection, ADisconnectKeepsTheIdentity) {
    RawServer server("welcome");
    // The name and the game identity are set locally and outlive the connection. The player id
    // comes from the service's welcome and goes with it.
    psx_lobby_set_display_name("Ann");
    psx_lobby_set_game_identity("Demo", "1.2");
    ASSERT_TRUE(connect_upgraded(server));
    ASSERT_TRUE(pump_until([] { return std::string(psx_lobby_player_id()) == "p-1"; }));
    psx_lobby_disconnect();
    EXPECT_STREQ("", psx_lobby_player_id());
    EXPECT_STREQ("Ann", psx_lobby_display_name());
    EXPECT_STREQ("Demo", psx_lobby_game_name());
    EXPECT_STREQ("1.2", psx_lobby_game_version());
    EXPECT_EQ(0, psx_lobby_connected());
    // With no version given, the game version falls back to "dev".
    psx_lobby_set_game_identity(nullptr, "");
    EXPECT_STREQ("dev", psx_lobby_game_version());
    // The display name outlives a disconnect, so the fixture's TearDown would leave it to later
    // tests.
    psx_lobby_set_display_name("");
}

TEST_F(LobbyConnection, PasswordInTheClearWarnsForOtherHosts) {
    struct Case {
        const char *host;
        const char *password;
        int warned;
    } cases[] = {{"192.0.2.10", "pw", 1}, {"lobby.example", "pw", 1}, {"127.0.0.1", "pw", 0},
                 {"localhost", "pw", 0},  {"192.0.2.10", "", 0},      {"192.0.2.10", nullptr, 0}};
    // A warning needs both a password and a host other than this machine. The host is written
    // straight into the client state, so no connection is made.
    for (const Case &c : cases) {
        std::snprintf(g_lc.url_host, sizeof g_lc.url_host, "%s", c.host);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.warned, lobby_warn_password_in_clear(c.password)) << c.host;
        const std::string err = testing::internal::GetCapturedStderr();
        // One newline means exactly one line of warning; the other rows must print nothing.
        EXPECT_EQ(c.warned ? 1 : 0, int(std::count(err.begin(), err.end(), '\n'))) << c.host;
        EXPECT_EQ(std::string::npos, err.find("pw")) << "the password itself is never shown";
    }
    // The client state is global, so the last host is cleared for the tests that follow.
    g_lc.url_host[0] = 0;
}

}  // namespace
