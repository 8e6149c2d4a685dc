// LAN beacon: endpoint validation, the listener's table (refresh, 33rd id,
// freshness) fed over loopback, and real broadcasts across two network
// namespaces the test makes for itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "netplay/transport/vlox_lan_beacon.h"
#include "netplay/transport/vlox_platform.h"
#include "tests/netplay/netns.h"
#include "tests/netplay/turn_server.h"

namespace {

// The valid cases lie in the private ranges 10/8, 172.16/12 and 192.168/16, and the refused ones
// sit close to the borders: 172.31 passes, 172.15 and 172.32 do not. A port from 1 to 65535 is
// required with nothing after it, and loopback is refused although it is local.
TEST(LanBeacon, EndpointValidation) {
    struct Case {
        const char *endpoint;
        int valid;
    } cases[] = {
        {"172.31.255.1:5000", 1}, {"172.16.0.1:1", 1},     {"10.0.0.2:65535", 1},
        {"192.168.1.2:5000", 1},  {"172.15.0.9:5000", 0},  {"172.32.0.1:5000", 0},
        {"203.0.113.5:5000", 0},  {"192.169.1.2:5000", 0}, {"192.168.1.2:5000x", 0},
        {"10.0.0.2:0", 0},        {"10.0.0.2:70000", 0},   {"10.0.0.256:5000", 0},
        {"10.0.0:5000", 0},       {"10.0.0.2", 0},         {"", 0},
        {"127.0.0.1:5000", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.valid, vlox_lan_beacon_endpoint_valid(c.endpoint)) << c.endpoint;
    EXPECT_EQ(0, vlox_lan_beacon_endpoint_valid(nullptr));
}

// Runs the publisher's and the listener's calls on the right and the wrong kind of beacon. Port 0
// at opening stands for the default beacon port.
TEST(LanBeacon, PublisherSetAndRoles) {
    VLoxLanBeacon *pub = nullptr;
    ASSERT_EQ(0, vlox_lan_beacon_publish_open(&pub, 0));
    EXPECT_EQ(kVLoxLanBeaconPort, pub->port);
    // A null extra is accepted and kept as an empty string.
    EXPECT_EQ(0, vlox_lan_beacon_publish_set(pub, "lobby-1", "172.31.255.1:5000", nullptr));
    EXPECT_STREQ("", pub->own_extra);
    // The valid set above left an id behind, so the first refused endpoint proves the clearing;
    // the later ones start from an empty id.
    for (const char *bad : {"172.15.0.9:5000", "203.0.113.5:5000", "192.168.1.2:5000x", "10.0.0.2:0"}) {
        EXPECT_EQ(-1, vlox_lan_beacon_publish_set(pub, "lobby-1", bad, "x")) << bad;
        EXPECT_STREQ("", pub->own_id) << "a refused set clears the announcement";
    }
    EXPECT_EQ(-1, vlox_lan_beacon_publish_set(pub, "", "10.0.0.2:5000", nullptr));
    EXPECT_EQ(0, vlox_lan_beacon_publish_tick(pub)) << "nothing set: nothing to do";

    VLoxLanBeacon *listener = nullptr;
    // A free port instead of the default keeps this listener apart from whatever else uses the
    // beacon port on the machine.
    ASSERT_EQ(0, vlox_lan_beacon_listen_open(&listener, free_loopback_udp_port()));
    // The wrong role is an error for the publishing calls, -1, but pumping a publisher merely
    // reports that nothing was accepted, 0.
    EXPECT_EQ(-1, vlox_lan_beacon_publish_set(listener, "id", "10.0.0.2:5000", nullptr));
    EXPECT_EQ(-1, vlox_lan_beacon_publish_tick(listener));
    EXPECT_EQ(0, vlox_lan_beacon_listen_pump(pub));
    // Filled beforehand, so that the empty string below proves that a failed lookup writes the
    // buffer.
    char out[64] = "junk";
    EXPECT_EQ(0, vlox_lan_beacon_lookup(listener, "id", out, sizeof out));
    EXPECT_STREQ("", out);
    // Closing sets the caller's pointer to null, which is why a second close of the same variable
    // has to be accepted, as does a null argument.
    vlox_lan_beacon_close(&pub);
    vlox_lan_beacon_close(&listener);
    EXPECT_EQ(nullptr, pub);
    vlox_lan_beacon_close(&pub);
    vlox_lan_beacon_close(nullptr);
}

// A listener on a loopback-reachable port and a plain socket that feeds it.
struct ListenerFeed : ::testing::Test {
    VLoxLanBeacon *listener = nullptr;
    sockaddr_in to{};
    VLoxSocket sender = kVLoxInvalidSocket;
    static uint64_t now_ms;

    // Static because the clock source is a plain function pointer. The time stands still until a
    // test moves now_ms, so ages are exact however long the test really takes.
    static uint64_t clock(void *) { return now_ms; }
    void SetUp() override {
        now_ms = 100000;
        // Installed before the listener opens, so that it sees the steered time from the start.
        vlox_os_set_monotonic_source(clock, nullptr);
        const uint16_t port = free_loopback_udp_port();
        ASSERT_EQ(0, vlox_lan_beacon_listen_open(&listener, port));
        vlox_os_resolve_sockaddr("127.0.0.1", port, &to);
        sender = vlox_os_socket_create_dgram();
    }
    void TearDown() override {
        vlox_lan_beacon_close(&listener);
        vlox_os_socket_destroy(&sender);
        // The clock source belongs to the whole process; left in place, it would hand the stopped
        // time to later tests.
        vlox_os_set_monotonic_source(nullptr, nullptr);
    }
    // Sends the texts, then pumps once they are there; the number accepted.
    int feed(std::initializer_list<std::string> texts) {
        for (const std::string &t : texts) vlox_os_sendto(sender, t.data(), int(t.size()), &to);
        // The first wait ends when something can be read; the 20 ms after it give the rest of the
        // batch time to arrive, so that one pump counts them all. Both waits are real time and
        // leave now_ms alone.
        vlox_os_poll_recv(listener->socket, 200);
        vlox_os_sleep_micros(20000);
        return vlox_lan_beacon_listen_pump(listener);
    }
    // The wire form is five lines: protocol tag, verb, id, endpoint and extra text.
    static std::string announce(const std::string &id, const std::string &endpoint, const std::string &extra = "") {
        return "VLOXBC1\nANNOUNCE\n" + id + "\n" + endpoint + "\n" + extra + "\n";
    }
    // A dash stands for a miss, so a test can compare hits and misses as plain strings.
    std::string lookup(const char *id) {
        char out[64];
        return vlox_lan_beacon_lookup(listener, id, out, sizeof out) ? out : "-";
    }
};
uint64_t ListenerFeed::now_ms = 0;

TEST_F(ListenerFeed, AcceptsOnlyWellFormedPrivateAnnouncements) {
    // The first three are accepted: plain line feeds, CR LF pairs, and a text that ends after the
    // endpoint. The others fail on the endpoint (d to h), an empty id, another protocol tag,
    // another verb, or a missing endpoint line.
    EXPECT_EQ(3, feed({
                     announce("a", "172.31.255.1:5000", "Game A"),
                     "VLOXBC1\r\nANNOUNCE\r\nb\r\n10.1.2.3:7000\r\nGame B\r\n",
                     "VLOXBC1\nANNOUNCE\nc\n192.168.5.5:9",  // four lines, no extra, no final LF
                     announce("d", "172.15.0.9:5000"),
                     announce("e", "203.0.113.5:5000"),
                     announce("f", "192.168.1.2:5000x"),
                     announce("g", "10.0.0.2:0"),
                     announce("h", "10.0.0.2:70000"),
                     announce("", "10.0.0.2:5000"),
                     "VLOXBC2\nANNOUNCE\ni\n10.0.0.2:5000\n\n",
                     "VLOXBC1\nHELLO\nj\n10.0.0.2:5000\n\n",
                     "VLOXBC1\nANNOUNCE\nk\n",
                 }));
    EXPECT_EQ("172.31.255.1:5000", lookup("a"));
    EXPECT_EQ("10.1.2.3:7000", lookup("b"));
    // New ids take rows in order of arrival, so b is in row 1 and c in row 2.
    EXPECT_STREQ("Game B", listener->table[1].extra);
    EXPECT_EQ("192.168.5.5:9", lookup("c"));
    EXPECT_STREQ("", listener->table[2].extra);
    for (const char *id : {"d", "e", "f", "g", "h", "i", "j", "k"}) EXPECT_EQ("-", lookup(id)) << id;
    EXPECT_EQ(3, listener->count);

    // Over-long fields are cut, an over-long id still finds its row again.
    const std::string long_id(60, 'L');
    // Both are accepted, yet the count grows by one, from 3 to 4: the id is cut to 39 characters
    // before it is compared, so the second announcement refreshes the row of the first.
    EXPECT_EQ(2, feed({announce(long_id, "10.0.0.9:1", std::string(100, 'x')), announce(long_id, "10.0.0.9:2")}));
    EXPECT_EQ(4, listener->count);
    EXPECT_EQ("10.0.0.9:2", lookup(long_id.substr(0, 39).c_str()));
}

TEST_F(ListenerFeed, TableOf32ReplacesTheLeastRecentlyHeard) {
    for (int i = 0; i < 32; i++) {
        // Ten milliseconds between announcements give the rows distinct ages, so there is one
        // oldest row. The whole test spans 340 ms, far inside the five seconds of freshness, so a
        // missing id can only have been replaced.
        now_ms += 10;
        ASSERT_EQ(1, feed({announce("id" + std::to_string(i), "10.0.0." + std::to_string(i + 1) + ":5000")}));
    }
    EXPECT_EQ(32, listener->count);
    now_ms += 10;
    ASSERT_EQ(1, feed({announce("id0", "10.0.0.100:5000")})) << "a refresh: id1 is now the oldest";
    now_ms += 10;
    // The 33rd id takes the row of id1. Without the refresh above, id0 would have been the one to
    // go.
    ASSERT_EQ(1, feed({announce("id32", "10.0.1.1:5000")}));
    EXPECT_EQ(32, listener->count);
    EXPECT_EQ("-", lookup("id1"));
    EXPECT_EQ("10.0.0.100:5000", lookup("id0"));
    EXPECT_EQ("10.0.1.1:5000", lookup("id32"));
    EXPECT_EQ("10.0.0.3:5000", lookup("id2"));
}

// An age of exactly 5000 ms still counts as fresh, and 6000 ms does not. A new announcement makes
// the id available again with its new endpoint.
TEST_F(ListenerFeed, FreshForFiveSeconds) {
    ASSERT_EQ(1, feed({announce("lobby", "192.168.0.10:7777")}));
    now_ms += 5000;
    EXPECT_EQ("192.168.0.10:7777", lookup("lobby"));
    now_ms += 1000;
    EXPECT_EQ("-", lookup("lobby")) << "heard 6 s ago";
    ASSERT_EQ(1, feed({announce("lobby", "192.168.0.11:7777")}));
    EXPECT_EQ("192.168.0.11:7777", lookup("lobby"));
}

// Two hosts on a veth pair with default routes, so a broadcast from one
// reaches the other.
struct TwoHosts : ::testing::Test {
    TestNetns netns;
    std::string host_a, host_b;
    void SetUp() override {
        const std::string missing = TestNetns::missing_right();
        // Creating namespaces needs rights that a plain user may lack; the test is then skipped
        // instead of failing.
        if (!missing.empty()) GTEST_SKIP() << missing;
        host_a = netns.add("a");
        host_b = netns.add("b");
        ASSERT_FALSE(host_a.empty() || host_b.empty());
        ASSERT_TRUE(netns.link(host_a, "veth_a", "192.168.77.1/24", host_b, "veth_b", "192.168.77.2/24"));
        ASSERT_TRUE(netns.run(host_a, {"route", "add", "default", "dev", "veth_a"}));
        ASSERT_TRUE(netns.run(host_b, {"route", "add", "default", "dev", "veth_b"}));
    }
};

// Pumps until the listener has accepted something, for up to two seconds.
int pump_until_heard(VLoxLanBeacon *listener, VLoxLanBeacon *publisher) {
    for (int i = 0; i < 200; i++) {
        if (publisher) vlox_lan_beacon_publish_tick(publisher);
        const int n = vlox_lan_beacon_listen_pump(listener);
        if (n > 0) return n;
        vlox_os_sleep_micros(10000);
    }
    return 0;
}

TEST_F(TwoHosts, AnnouncementsCrossTheLan) {
    VLoxLanBeacon *publisher = nullptr, *listener = nullptr;
    // A socket stays in the namespace where it was created, so only the opening has to run inside;
    // the later calls work from the test's own namespace.
    ASSERT_TRUE(TestNetns::inside(host_a, [&] { vlox_lan_beacon_publish_open(&publisher, 0); }));
    ASSERT_TRUE(TestNetns::inside(host_b, [&] { vlox_lan_beacon_listen_open(&listener, 0); }));
    // The results of the two opens are dropped in the lambdas, so the pointers show whether they
    // worked.
    ASSERT_NE(nullptr, publisher);
    ASSERT_NE(nullptr, listener);
    ASSERT_EQ(0, vlox_lan_beacon_publish_set(publisher, "lobby-77", "192.168.77.1:7777", "Demo"));
    EXPECT_EQ(1, pump_until_heard(listener, publisher));
    char out[64];
    EXPECT_EQ(1, vlox_lan_beacon_lookup(listener, "lobby-77", out, sizeof out));
    EXPECT_STREQ("192.168.77.1:7777", out);
    EXPECT_STREQ("Demo", listener->table[0].extra);
    // This tick comes within a second of the announcement just heard: it succeeds but sends
    // nothing. The 100 ms wait would let a wrongly sent datagram arrive before the pump looks.
    EXPECT_EQ(0, vlox_lan_beacon_publish_tick(publisher));
    vlox_os_sleep_micros(100000);
    EXPECT_EQ(0, vlox_lan_beacon_listen_pump(listener)) << "once a second, not at every tick";
    vlox_lan_beacon_close(&publisher);
    vlox_lan_beacon_close(&listener);
}

TEST_F(TwoHosts, TwoListenersOnOneMachineBothHear) {
    VLoxLanBeacon *publisher = nullptr, *first = nullptr, *second = nullptr;
    ASSERT_TRUE(TestNetns::inside(host_a, [&] { vlox_lan_beacon_publish_open(&publisher, 0); }));
    ASSERT_TRUE(TestNetns::inside(host_b, [&] {
        vlox_lan_beacon_listen_open(&first, 0);
        vlox_lan_beacon_listen_open(&second, 0);
    }));
    ASSERT_NE(nullptr, publisher);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second) << "address reuse lets a second listener bind the beacon port";
    ASSERT_EQ(0, vlox_lan_beacon_publish_set(publisher, "shared", "192.168.77.1:7000", nullptr));
    // One tick sends one broadcast, and both listeners must get their own copy of it. The pumps
    // below therefore run without the publisher, or a later announcement could hide a lost copy.
    ASSERT_EQ(0, vlox_lan_beacon_publish_tick(publisher));
    EXPECT_EQ(1, pump_until_heard(first, nullptr));
    EXPECT_EQ(1, pump_until_heard(second, nullptr));
    vlox_lan_beacon_close(&publisher);
    vlox_lan_beacon_close(&first);
    vlox_lan_beacon_close(&second);
}

}  // namespace
