// The LAN lobby's pump and browsing: the discovered-lobby table on a steered
// tick, rescans inside a network namespace of the test's own, and a host,
// two guests, a browser and a second launcher as processes on a bridge of
// namespaces.
#include <gtest/gtest.h>

#include <functional>

#include "tests/netplay/lan_lobby_fixture.h"
#include "tests/netplay/lan_player.h"
#include "tests/netplay/netns.h"
#include "tests/netplay/service_process.h"
#include "tests/support/free_port.h"

namespace {

// The lobby's millisecond clock, moved by hand. Windows, pulses and ages are thus tested to the
// exact millisecond without waiting.
uint32_t g_tick = 0;
uint32_t steered_tick() { return g_tick; }

// Parses a BEACON's fields, one to a line, as if they came from the source address. The lobby name
// comes first and the endpoint third; the fifth to seventh are seats, password flag and start
// counter, followed by the optional delay, prediction and rollback.
QeLanDiscoveredLobby beacon(const std::string &fields, const char *source, uint32_t elapsed = 5) {
    QeLanDiscoveredLobby e{};
    EXPECT_TRUE(qe_np_lan_beacon_entry(fields.c_str(), source, elapsed, &e)) << fields;
    return e;
}

// Joins the endpoints in table order, so one comparison covers the number of entries, their
// identity and their order.
std::string endpoints() {
    std::string all;
    for (int i = 0; i < g_lnch_lan_discovered_n; i++) all += std::string(g_lnch_lan_discovered[i].endpoint) + ";";
    return all;
}

// Puts the lobby code on the steered tick, which starts 4096 ms before the 32-bit counter wraps.
// The base class is set up first.
class LanBrowseTable : public LanLobbyTest {
protected:
    void SetUp() override {
        LanLobbyTest::SetUp();
        qe_np_lan_set_tick_source(steered_tick);
        g_tick = 0xFFFFF000u;  // the table must live through the 32-bit wrap
    }
};

TEST_F(LanBrowseTable, BeaconsBecomeEntries) {
    const struct {
        const char *what, *fields, *source, *endpoint;
        int delay, prediction, rollback;
    } cases[] = {
        {"any-address endpoint", "L\nG\n0.0.0.0:7780\n1\n4\n0\n3\n5\n6\n0\n", "192.168.1.20", "192.168.1.20:7780", 5, 6,
         0},
        {"empty endpoint field", "L\nG\n\n1\n4\n0\n3\n5\n6\n0\n", "192.168.1.21", "192.168.1.21:7777", 5, 6, 0},
        {"no port", "L\nG\n10.0.0.9\n1\n4\n0\n3\n", "192.168.1.22", "192.168.1.22:7777", 2, 4, 1},
        {"seven fields, the last without a line feed", "L\nG\nh:7000\n1\n9\n1\n3", "10.1.1.1", "10.1.1.1:7000", 2, 4,
         1},
        {"out-of-range settings", "L\nG\nh:7000\n1\n9\n1\n0\n99\n1\n5\n", "10.1.1.2", "10.1.1.2:7000", 20, 2, 1},
    };
    for (const auto &c : cases) {
        const QeLanDiscoveredLobby e = beacon(c.fields, c.source);
        EXPECT_STREQ(c.endpoint, e.endpoint) << c.what;
        EXPECT_EQ(c.delay, e.input_delay) << c.what;
        EXPECT_EQ(c.prediction, e.input_prediction) << c.what;
        EXPECT_EQ(c.rollback, e.rollback) << c.what;
    }
    // Nine seats are cut to eight, and a start counter of 0 is raised to 1. The elapsed time
    // becomes the latency, and the current tick the time of hearing.
    const QeLanDiscoveredLobby e = beacon("L\nG\nh:7000\n1\n9\n1\n0\n", "10.1.1.3", 42);
    EXPECT_EQ(8, e.max_slots);
    EXPECT_EQ(1, e.has_password);
    EXPECT_EQ(1u, e.start_seq) << "a start counter of 0";
    EXPECT_EQ(42, e.rtt_ms);
    EXPECT_EQ(g_tick, e.seen_ms);
    QeLanDiscoveredLobby none;
    // Seven fields are the minimum. These have six, six and five: the line feed that ends the
    // sixth does not open an empty seventh.
    const char *refused[] = {"L\nG\nh:1\n1\n2\n0", "L\nG\nh:1\n1\n2\n0\n", "L\nG\nh:1\n1\n2"};
    for (const char *fields : refused) EXPECT_FALSE(qe_np_lan_beacon_entry(fields, "10.0.0.1", 0, &none)) << fields;
}

TEST_F(LanBrowseTable, InsertionOverwritesReplacesTheOldestAndAges) {
    qe_np_lan_insert_discovered(beacon("First\nG\nh:7777\n1\n2\n0\n1\n", "10.0.0.1"));
    // The second BEACON has the same sender and port, so it overwrites the entry and renews its
    // time.
    g_tick += 10;
    qe_np_lan_insert_discovered(beacon("Later\nG\nh:7777\n2\n2\n0\n1\n", "10.0.0.1"));
    ASSERT_EQ(1, g_lnch_lan_discovered_n) << "two BEACONs from one host: one entry";
    EXPECT_STREQ("Later", g_lnch_lan_discovered[0].lobby_name);

    // Fills the table to its 16 entries. Numbers 2 and 3 are heard on the same tick as the renewed
    // first one, and from 4 on each is one tick younger.
    for (int i = 2; i <= 16; i++) {
        g_tick += i == 2 || i == 3 ? 0 : 1;  // entries 1..3 share the oldest tick but one
        qe_np_lan_insert_discovered(beacon("L\nG\nh:7777\n1\n2\n0\n1\n", ("10.0.0." + std::to_string(i)).c_str()));
    }
    g_lnch_lan_discovered[0].seen_ms = g_lnch_lan_discovered[1].seen_ms;  // a tie for the oldest
    ASSERT_EQ(16, g_lnch_lan_discovered_n);
    // The 17th host takes over row 0 in place. The next row, equally old, stays where it was.
    qe_np_lan_insert_discovered(beacon("L\nG\nh:7777\n1\n2\n0\n1\n", "10.0.0.17"));
    EXPECT_EQ(16, g_lnch_lan_discovered_n);
    EXPECT_STREQ("10.0.0.17:7777", g_lnch_lan_discovered[0].endpoint) << "the first of the equally old";
    EXPECT_STREQ("10.0.0.2:7777", g_lnch_lan_discovered[1].endpoint);

    // Ageing across the wrap: 8,000 ms stays, 8,001 goes.
    g_lnch_lan_discovered_n = 2;
    g_lnch_lan_discovered[0].seen_ms = 0xFFFFFF00u;
    g_lnch_lan_discovered[1].seen_ms = 0xFFFFFEFFu;
    // The sum wraps round to 7744. Unsigned subtraction still gives ages of 8000 and 8001 ms, so
    // the first row stays and the second is dropped.
    qe_np_lan_age_discovered(0xFFFFFF00u + 8000u);
    EXPECT_EQ("10.0.0.17:7777;", endpoints());
}

// The same BROWSE is sent before and after the lobby starts: the first gets a BEACON, the second
// gets silence, although the socket is still open.
TEST_F(LanBrowseTable, AStartedLobbyIsNeitherVisibleNorAnswered) {
    QeLanLobbyState s = host_lobby();
    EXPECT_TRUE(qe_np_lan_list_visible());
    ASSERT_TRUE(qe_np_lan_udp_ensure(true, 0));
    deliver("NIVQ1 BROWSE\n", other_player());
    EXPECT_EQ("NIVQ1 BEACON;", received());
    s.started = true;
    ASSERT_TRUE(qe_np_write_lan_state(s));
    EXPECT_FALSE(qe_np_lan_list_visible());
    deliver("NIVQ1 BROWSE\n", other_player());
    EXPECT_EQ("", received());
    // No longer hosting, this launcher would list the lobby found in the shared file, but the
    // started flag keeps it out there as well.
    g_lnch_hosting_lan = false;
    qe_np_lan_file_promote_without_rtt();
    EXPECT_EQ(0, g_lnch_lan_discovered_n) << "not listed from the file";
}

// The test's own socket plays the host, so a JOIN that is sent can be read back.
TEST_F(LanBrowseTable, AGuestSendsItsJoinOnlyToAnAddress) {
    const sockaddr_in me = other_player();
    const std::string port = std::to_string(ntohs(me.sin_port));
    g_lnch_joined_lan = g_lnch_remote_lan = true;
    g_lnch_lan_endpoint = "localhost:" + port;
    qe_np_lan_udp_pump();
    EXPECT_EQ("", received()) << "a host name sends nothing";
    g_lnch_lan_endpoint = "127.0.0.1:" + port;
    // The pump that sent nothing still began the 400 ms interval. At 399 ms the now valid address
    // gets nothing, and one millisecond later the JOIN goes out.
    g_tick += 399;
    qe_np_lan_udp_pump();
    EXPECT_EQ("", received()) << "not before 400 ms";
    g_tick += 1;
    qe_np_lan_udp_pump();
    EXPECT_EQ("NIVQ3 JOIN;", received());
}

// Covers both roles. The host's started flag is in the lobby file, the guest's in the remote state
// held in memory, and the return must clear whichever applies and leave an open socket.
TEST_F(LanBrowseTable, BackFromAMatchTheLobbyReopens) {
    QeLanLobbyState s = host_lobby();
    s.started = true;
    ASSERT_TRUE(qe_np_write_lan_state(s));
    // A port known to be free, so that binding it again can succeed.
    g_lnch_lan_endpoint = "127.0.0.1:" + std::to_string(psx_test::free_loopback_port(SOCK_DGRAM));
    ASSERT_TRUE(qe_np_lan_udp_ensure(false, 0));
    g_lnch_lan_peer_ok[1] = 1;
    qe_np_lan_return_to_lobby();
    EXPECT_FALSE(file_state().started);
    EXPECT_EQ(0, g_lnch_lan_peer_ok[1]) << "the guests' addresses are forgotten";
    // The port is asked of the system, which shows where the socket is really bound and not what
    // the lobby believes.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(0, getsockname(g_lnch_lan_udp, reinterpret_cast<sockaddr *>(&bound), &len));
    EXPECT_EQ(qe_np_lan_endpoint_port(g_lnch_lan_endpoint.c_str()), ntohs(bound.sin_port)) << "bound again";

    // The second half plays a guest and must not inherit the host's socket, flags or peers.
    reset_lan_globals();
    g_lnch_joined_lan = g_lnch_remote_lan = true;
    g_lnch_remote_lan_state.host_endpoint = "10.0.0.1:7777";
    g_lnch_remote_lan_state.started = true;
    g_lnch_lan_join_pulse_ms = 1234;
    qe_np_lan_return_to_lobby();
    EXPECT_FALSE(g_lnch_remote_lan_state.started);
    // The pulse time from before the match is cleared, so it cannot delay the next JOIN.
    EXPECT_EQ(0u, g_lnch_lan_join_pulse_ms);
    EXPECT_GE(g_lnch_lan_udp, 0);
}

// One namespace with a veth pair of its own and a default route: broadcasts
// leave without reaching anyone.
class LanBrowseAlone : public LanBrowseTable {
protected:
    void SetUp() override {
        // The check comes before the base class is set up, so a skipped test leaves nothing behind
        // to undo.
        const std::string missing = TestNetns::missing_right();
        if (!missing.empty()) GTEST_SKIP() << missing;
        LanBrowseTable::SetUp();
        ns_ = netns_.add("lan");
        ASSERT_FALSE(ns_.empty());
        ASSERT_TRUE(netns_.run(ns_, {"link", "add", "v0", "type", "veth", "peer", "name", "v1"}));
        ASSERT_TRUE(netns_.run(ns_, {"addr", "add", "10.78.0.1/24", "dev", "v0"}));
        ASSERT_TRUE(netns_.run(ns_, {"link", "set", "v0", "up"}));
        // A veth end has a carrier only while its partner is up, so the unused end is brought up
        // too.
        ASSERT_TRUE(netns_.run(ns_, {"link", "set", "v1", "up"}));
        ASSERT_TRUE(netns_.run(ns_, {"route", "add", "default", "dev", "v0"}));
    }
    void TearDown() override {
        // After a skip the namespace name is empty and the base class was not set up, so its
        // teardown must not run.
        if (!ns_.empty()) LanBrowseTable::TearDown();
    }
    void inside(const std::function<void()> &fn) { ASSERT_TRUE(TestNetns::inside(ns_, fn)); }

    TestNetns netns_;
    std::string ns_;
};

// Goes through three windows in turn: idle with a lobby in the file, idle with that lobby already
// listed, and hosting. Each builds on the table and the file left by the one before.
TEST_F(LanBrowseAlone, RescansListTheOwnAndTheFilesLobby) {
    // Idle: the file's lobby only after the window, with no latency.
    QeLanLobbyState s;
    s.host_endpoint = "10.78.0.5:7777";
    s.lobby_name = "Shared";
    ASSERT_TRUE(qe_np_write_lan_state(s));
    inside([] { qe_np_lan_rescan(); });
    ASSERT_TRUE(qe_np_lan_browsing());
    EXPECT_EQ(0, g_lnch_lan_discovered_n) << "not while the window is open";
    // The window lasts 300 ms from the first rescan. The second comes at 100 ms and does not
    // extend it: at 299 ms browsing is still on, and at 300 ms it ends.
    g_tick += 100;
    inside([] { qe_np_lan_rescan(); });
    g_tick += 199;
    qe_np_lan_pump_frame();
    EXPECT_TRUE(qe_np_lan_browsing()) << "a second rescan kept the first deadline, not a new one";
    g_tick += 1;
    qe_np_lan_pump_frame();
    EXPECT_FALSE(qe_np_lan_browsing());
    ASSERT_EQ(1, g_lnch_lan_discovered_n);
    // A latency of -1 marks a lobby known from the file, which no BEACON has measured.
    EXPECT_EQ(-1, g_lnch_lan_discovered[0].rtt_ms);
    EXPECT_EQ(-1, g_lnch_lan_latency_ms);

    // A BEACON already listed from that endpoint keeps its latency.
    g_lnch_lan_discovered[0].rtt_ms = 12;
    inside([] { qe_np_lan_rescan(); });
    g_tick += 300;
    qe_np_lan_pump_frame();
    ASSERT_EQ(1, g_lnch_lan_discovered_n) << "not twice";
    EXPECT_EQ(12, g_lnch_lan_discovered[0].rtt_ms);

    // Hosting: the own lobby at once with latency 0, even without a BEACON back.
    g_lnch_lan_discovered_n = 0;
    g_lnch_hosting_lan = true;
    inside([] { qe_np_lan_rescan(); });
    // Checked before any pump: the rescan itself lists the own lobby.
    ASSERT_EQ(1, g_lnch_lan_discovered_n);
    EXPECT_EQ(0, g_lnch_lan_discovered[0].rtt_ms);
    EXPECT_EQ(0, g_lnch_lan_latency_ms);
    g_tick += 200;
    qe_np_lan_pump_frame();
    EXPECT_FALSE(qe_np_lan_browsing()) << "a hosting window is 200 ms";
    // The file holds this same lobby, and the end of the window does not list it a second time.
    EXPECT_EQ(1, g_lnch_lan_discovered_n);
}

// Players as processes on a bridge of namespaces: host, two guests and a
// browser, each with its own folder; a second launcher beside the host's
// file in a namespace of its own.
class LanOverBridge : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        const std::string missing = TestNetns::missing_right();
        if (!missing.empty()) GTEST_SKIP() << missing;
        psx_test::TempDirTest::SetUp();
        sw_ = netns_.add("sw");
        ASSERT_FALSE(sw_.empty());
        ASSERT_TRUE(netns_.run(sw_, {"link", "add", "br0", "type", "bridge"}));
        ASSERT_TRUE(netns_.run(sw_, {"link", "set", "br0", "up"}));
    }

    // A namespace on the bridge at 10.79.0.N with a default route.
    std::string on_bridge(const std::string &name, int n) {
        const std::string ns = netns_.add(name);
        const std::string port = "p" + name;
        if (ns.empty() ||
            !TestNetns::ip({"link", "add", port, "netns", sw_, "type", "veth", "peer", "name", "eth0", "netns", ns}) ||
            !netns_.run(sw_, {"link", "set", port, "master", "br0"}) || !netns_.run(sw_, {"link", "set", port, "up"}) ||
            !netns_.run(ns, {"addr", "add", "10.79.0." + std::to_string(n) + "/24", "dev", "eth0"}) ||
            !netns_.run(ns, {"link", "set", "eth0", "up"}) ||
            !netns_.run(ns, {"route", "add", "default", "dev", "eth0"}))
            return "";
        return ns;
    }

    // Runs the player through ip netns exec. The folder decides what is shared: two players given
    // the same one see the same lobby file.
    bool start(LanPlayer &p, const std::string &ns, const std::string &folder, const std::vector<std::string> &args) {
        return p.start(dir() / folder, {"/usr/sbin/ip", "netns", "exec", ns}, args);
    }

    TestNetns netns_;
    std::string sw_;
};

TEST_F(LanOverBridge, BrowseJoinKickAndStart) {
    const std::string host_ns = on_bridge("h", 1), ann_ns = on_bridge("a", 2), bo_ns = on_bridge("b", 3),
                      browser_ns = on_bridge("w", 4);
    ASSERT_FALSE(host_ns.empty() || ann_ns.empty() || bo_ns.empty() || browser_ns.empty());
    const std::string endpoint = "10.79.0.1:7777";
    LanPlayer host, ann, bo, browser, beside;
    ASSERT_TRUE(start(host, host_ns, "host", {"host", endpoint, "Host", "4"}));
    ASSERT_TRUE(start(browser, browser_ns, "browser", {"browse"}));
    // A listed lobby shows its endpoint, name and number of players, then whether its latency was
    // measured or it came from the file.
    EXPECT_TRUE(browser.wait_line("lobbies 10.79.0.1:7777,Room,1,measured;")) << browser.last;

    ASSERT_TRUE(start(ann, ann_ns, "ann", {"guest", endpoint, "Ann"}));
    // The first number is the player's own seat, and the names follow in seat order with nothing
    // between the bars for a free seat. Waiting here before Bo starts is what fixes Ann at seat 1
    // and Bo at seat 2.
    EXPECT_TRUE(ann.wait_line("seats 1 0 Host|Ann||")) << ann.last;
    ASSERT_TRUE(start(bo, bo_ns, "bo", {"guest", endpoint, "Bo"}));
    EXPECT_TRUE(bo.wait_line("seats 2 0 Host|Ann|Bo|")) << bo.last;
    EXPECT_TRUE(ann.wait_line("seats 1 0 Host|Ann|Bo|")) << ann.last;
    EXPECT_TRUE(host.wait_line("seats 0 0 Host|Ann|Bo|")) << host.last;
    EXPECT_TRUE(browser.wait_line("lobbies 10.79.0.1:7777,Room,3,measured;")) << browser.last;

    // A second launcher in the host's folder, cut off from the network,
    // lists the lobby from the shared file.
    const std::string alone = netns_.add("x");
    ASSERT_FALSE(alone.empty());
    ASSERT_TRUE(start(beside, alone, "host", {"browse"}));
    EXPECT_TRUE(beside.wait_line("lobbies 10.79.0.1:7777,Room,3,file;")) << beside.last;
    beside.drop("stop-browse");

    // Ann's seat is emptied but not closed up: Bo stays at seat 2 and the name at seat 1 becomes
    // empty for those who remain.
    host.kick(ann, "1");
    EXPECT_EQ("out", ann.last);
    EXPECT_TRUE(bo.wait_line("seats 2 0 Host||Bo|")) << bo.last;
    EXPECT_TRUE(host.wait_line("seats 0 0 Host||Bo|")) << host.last;

    host.drop("start");
    EXPECT_TRUE(bo.wait_line("started 2")) << bo.last;
    // An empty list is expected. A started lobby no longer answers BROWSE, so its entry goes once
    // it is more than 8000 ms old, and the browser's own folder holds no file that could list it
    // again.
    EXPECT_TRUE(browser.wait_line("lobbies ")) << "aged out once the lobby stopped answering: " << browser.last;
    host.drop("stop-host");
    browser.drop("stop-browse");
}

}  // namespace
