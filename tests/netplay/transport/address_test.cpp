// Local IPv4 addresses: ranking, dedupe and capacity through injected rows,
// the query's failures, the port helpers and the endpoint port rewrite.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netplay/transport/vlox_address.h"
#include "netplay/transport/vlox_platform.h"
#include "tests/netplay/netns.h"

namespace {

// Checks local address listing, port search and endpoint rewriting through their C entry points,
// comparing complete results instead of single fields. The ranking cases build rows whose first
// octet sits in the high byte and pass them straight to the normalizer, so they need no network.
// The enumeration cases install a row source through a setter that takes no object, and a guard
// clears it so that the later system cases query real interfaces. The port cases hold a real
// socket open while they search around its number, and the endpoint cases rewrite text in place.
uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// The row starts zeroed and snprintf terminates the name, so a name longer than the field is cut
// and cannot overrun it.
VLoxIpv4RawCandidate raw(uint32_t address, const char *name) {
    VLoxIpv4RawCandidate r{};
    r.address = address;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    return r;
}

std::vector<std::string> rows_of(const std::vector<VLoxIpv4RawCandidate> &in, uint32_t preferred, int *result,
                                 size_t capacity = 16) {
    std::vector<VLoxIpv4Candidate> out(capacity);
    *result = vlox_ipv4_normalize_candidates(in.data(), in.size(), preferred, out.data(), capacity);
    std::vector<std::string> text;
    // The result counts all distinct listed addresses, even those that did not fit, so the loop
    // needs both bounds: 11 rows with a capacity of 8 stop at 8. A result of -1 gives no rows.
    for (int i = 0; i < *result && size_t(i) < capacity; i++)
        text.push_back(std::string(out[size_t(i)].address) + " " + out[size_t(i)].name);
    return text;
}

TEST(Ipv4Address, RankingAndDedupe) {
    struct Case {
        const char *what;
        std::vector<VLoxIpv4RawCandidate> in;
        // Zero means no route mark. It cannot clash with a row, because 0.x addresses are not
        // listed.
        uint32_t preferred;
        std::vector<std::string> expect;
    } cases[] = {
        {"classes in order without a route mark",
         {raw(ip(169, 254, 1, 1), "ll"), raw(ip(8, 8, 4, 4), "pub"), raw(ip(100, 64, 1, 2), "cgn"),
          raw(ip(192, 168, 1, 5), "lan")},
         0,
         {"192.168.1.5 lan", "100.64.1.2 cgn", "8.8.4.4 pub", "169.254.1.1 ll"}},
        {"a route-preferred public address before every private one",
         {raw(ip(10, 0, 0, 1), "a"), raw(ip(203, 0, 113, 7), "wan"), raw(ip(172, 16, 0, 1), "b")},
         ip(203, 0, 113, 7),
         {"203.0.113.7 wan", "10.0.0.1 a", "172.16.0.1 b"}},
        {"loopback after every other class; 0.x and 224.x and above never listed",
         {raw(ip(127, 0, 0, 1), "lo"), raw(ip(0, 1, 2, 3), "zero"), raw(ip(224, 0, 0, 1), "mc"),
          raw(ip(255, 255, 255, 255), "bc"), raw(ip(169, 254, 9, 9), "ll"), raw(ip(223, 1, 1, 1), "top")},
         0,
         {"223.1.1.1 top", "169.254.9.9 ll", "127.0.0.1 lo"}},
        {"one row per address, under the name that sorts first",
         {raw(ip(192, 168, 0, 2), "wlan0"), raw(ip(192, 168, 0, 2), "eth0"), raw(ip(192, 168, 0, 1), "zz")},
         0,
         {"192.168.0.1 zz", "192.168.0.2 eth0"}},
        {"class edges: 172.15 and 172.32 are public, 100.128 is public",
         {raw(ip(172, 32, 0, 1), "c"), raw(ip(172, 15, 255, 255), "a"), raw(ip(172, 31, 255, 255), "b"),
          raw(ip(100, 128, 0, 1), "d"), raw(ip(100, 127, 255, 255), "e")},
         0,
         {"172.31.255.255 b", "100.127.255.255 e", "100.128.0.1 d", "172.15.255.255 a", "172.32.0.1 c"}},
        {"a preferred mark for an address not listed changes nothing",
         {raw(ip(10, 1, 1, 1), "x"), raw(ip(1, 1, 1, 1), "y")},
         ip(9, 9, 9, 9),
         {"10.1.1.1 x", "1.1.1.1 y"}},
    };
    for (const Case &c : cases) {
        int n = 0;
        EXPECT_EQ(c.expect, rows_of(c.in, c.preferred, &n)) << c.what;
        // A separate statement, because rows_of fills n during the one above.
        EXPECT_EQ(int(c.expect.size()), n) << c.what;
    }
}

TEST(Ipv4Address, CapacityAndArguments) {
    std::vector<VLoxIpv4RawCandidate> eleven;
    for (unsigned i = 0; i < 11; i++) eleven.push_back(raw(ip(10, 0, 0, 11 - i), "if"));
    int n = 0;
    const auto rows = rows_of(eleven, 0, &n, 8);
    EXPECT_EQ(11, n);
    ASSERT_EQ(8u, rows.size());
    EXPECT_EQ("10.0.0.1 if", rows.front());
    EXPECT_EQ("10.0.0.8 if", rows.back());

    VLoxIpv4Candidate out[2];
    EXPECT_EQ(0, vlox_ipv4_normalize_candidates(nullptr, 0, 0, out, 2));
    // A null input is an empty list only with a count of zero; with a count of 1 it is an error.
    EXPECT_EQ(-1, vlox_ipv4_normalize_candidates(nullptr, 1, 0, out, 2));
    // 2^31 rows could not be counted in the int result. The refusal has to come before any row is
    // read, since the array holds only 11.
    EXPECT_EQ(-1, vlox_ipv4_normalize_candidates(eleven.data(), size_t(1) << 31, 0, out, 2));
    EXPECT_EQ(-1, vlox_ipv4_normalize_candidates(eleven.data(), 1, 0, nullptr, 2));
    EXPECT_EQ(1, vlox_ipv4_normalize_candidates(eleven.data(), 1, 0, nullptr, 0)) << "counting only";
}

// A source of rows the test hands the enumeration.
struct Rows {
    std::vector<VLoxIpv4RawCandidate> rows;
    uint32_t preferred = 0;
    // Handed back by rows_source after its rows are appended, so -1 acts out a query that fails
    // late.
    int result = 0;
};

// Reads the Rows object behind the user pointer on each enumeration, so that object has to live as
// long as enumerations can reach this source.
int rows_source(VLoxIpv4RawList *list, uint32_t *preferred, void *user) {
    const Rows *r = static_cast<const Rows *>(user);
    for (const auto &row : r->rows)
        if (vlox_ipv4_raw_append(list, row.address, row.name) != 0) return -1;
    *preferred = r->preferred;
    return r->result;
}

struct SourceGuard {
    // Runs on a failed ASSERT as well, so no later test enumerates through a pointer to a Rows
    // that is gone. SystemSourceListsLoopback relies on the null source meaning the system's own.
    ~SourceGuard() { vlox_ipv4_set_source(nullptr, nullptr); }
};

TEST(Ipv4Address, EnumerationTakesItsSource) {
    SourceGuard guard;
    Rows rows;
    for (unsigned i = 0; i < 40; i++) rows.rows.push_back(raw(ip(192, 168, 3, i + 1), i % 2 ? "" : "eth1"));
    rows.preferred = ip(192, 168, 3, 30);
    vlox_ipv4_set_source(rows_source, &rows);
    VLoxIpv4Candidate out[4];
    ASSERT_EQ(40, vlox_ipv4_enumerate(out, 4)) << "the raw array grows past its first 16 rows";
    EXPECT_STREQ("192.168.3.30", out[0].address);
    EXPECT_STREQ("Unnamed interface", out[0].name);
    EXPECT_STREQ("192.168.3.1", out[1].address);
    EXPECT_STREQ("eth1", out[1].name);
    EXPECT_EQ(-1, vlox_ipv4_enumerate(nullptr, 4));

    Rows none;
    vlox_ipv4_set_source(rows_source, &none);
    // A non-zero fill makes even a written empty string visible.
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(0, vlox_ipv4_enumerate(out, 4));
    EXPECT_EQ(0x5A, uint8_t(out[0].address[0])) << "nothing written";
    Rows failing;
    failing.result = -1;
    vlox_ipv4_set_source(rows_source, &failing);
    EXPECT_EQ(-1, vlox_ipv4_enumerate(out, 4));

    // Long names are cut to 127 bytes.
    std::string name(300, 'n');
    VLoxIpv4RawList list{};
    ASSERT_EQ(0, vlox_ipv4_raw_append(&list, 1, name.c_str()));
    EXPECT_EQ(127u, std::strlen(list.rows[0].name));
    // The caller owns the array that appending allocated and releases it with free.
    std::free(list.rows);
}

TEST(Ipv4Address, SystemSourceListsLoopback) {
    VLoxIpv4Candidate out[32];
    const int n = vlox_ipv4_enumerate(out, 32);
    ASSERT_GE(n, 1);
    bool loopback = false;
    for (int i = 0; i < n && i < 32; i++) loopback |= std::strncmp(out[i].address, "127.", 4) == 0;
    EXPECT_TRUE(loopback);
    // Picks the last row written: out[4] when n is 5. The 31 only keeps the index inside the array
    // when more than 32 addresses are found.
    EXPECT_EQ(0, std::strncmp(out[n < 32 ? n - 1 : 31].address, "127.", 4)) << "loopback ranks last";
}

// A host whose default route leaves through a public-looking address: the
// route probe marks it, so it ranks before the private one; loopback last.
TEST(Ipv4Address, SystemSourceInANamespace) {
    const std::string missing = TestNetns::missing_right();
    if (!missing.empty()) GTEST_SKIP() << missing;
    TestNetns netns;
    const std::string host = netns.add("h"), router = netns.add("r");
    ASSERT_FALSE(host.empty() || router.empty());
    ASSERT_TRUE(netns.link(host, "wan0", "198.51.100.7/24", router, "up0", "198.51.100.1/24"));
    ASSERT_TRUE(netns.link(host, "lan0", "10.9.0.1/24", router, "down0", "10.9.0.2/24"));
    ASSERT_TRUE(netns.run(host, {"route", "add", "default", "via", "198.51.100.1"}));
    ASSERT_TRUE(netns.run(host, {"addr", "add", "10.9.0.9/24", "dev", "lan0"}));
    ASSERT_TRUE(TestNetns::ip(
        {"link", "add", "down1", "netns", host, "type", "veth", "peer", "name", "down2", "netns", router}));
    ASSERT_TRUE(netns.run(host, {"addr", "add", "10.9.0.9/32", "dev", "down1"}));
    std::vector<std::string> rows;
    // Differs from both a count and the error value -1, so a callback that never ran shows up.
    int n = -2;
    ASSERT_TRUE(TestNetns::inside(host, [&] {
        VLoxIpv4Candidate out[8];
        n = vlox_ipv4_enumerate(out, 8);
        for (int i = 0; i < n && i < 8; i++) rows.push_back(std::string(out[i].address) + " " + out[i].name);
    }));
    EXPECT_EQ(4, n) << "down1 is not up; 10.9.0.9 once";
    EXPECT_EQ((std::vector<std::string>{"198.51.100.7 wan0", "10.9.0.1 lan0", "10.9.0.9 lan0", "127.0.0.1 lo"}), rows);
}

TEST(UdpPorts, AvailabilityAndSearch) {
    for (int bad : {0, -1, 65536}) EXPECT_EQ(0, vlox_udp_port_available(bad)) << bad;
    VLoxSocket held = vlox_os_socket_create_dgram();
    sockaddr_in any{};
    // Port 0 lets the kernel pick a free port, which getsockname reads back below; a fixed number
    // might already be in use.
    vlox_os_resolve_sockaddr("0.0.0.0", 0, &any);
    ASSERT_EQ(0, vlox_os_bind(held, &any));
    socklen_t len = sizeof any;
    getsockname(int(held), reinterpret_cast<sockaddr *>(&any), &len);
    const int taken = ntohs(any.sin_port);
    EXPECT_EQ(0, vlox_udp_port_available(taken));
    const int next = vlox_udp_find_free_port(taken, 4);
    EXPECT_GT(next, taken);
    // The search starts at the given port itself, so a single try sees only the one that is held.
    EXPECT_EQ(-1, vlox_udp_find_free_port(taken, 1));
    vlox_os_socket_destroy(&held);
    EXPECT_EQ(1, vlox_udp_port_available(taken));
    EXPECT_EQ(taken, vlox_udp_find_free_port(taken, 0));
    // A start of 0 falls back to the 32 ports from 7777 to 7808, and -1 is right when all of them
    // are taken.
    const int fallback = vlox_udp_find_free_port(0, 0);
    EXPECT_TRUE(fallback == -1 || (fallback >= 7777 && fallback < 7777 + 32));
    // Nothing lies above 65535, so ten tries may only yield that port or, if it is in use, -1.
    EXPECT_TRUE(vlox_udp_find_free_port(65535, 10) == 65535 || vlox_udp_find_free_port(65535, 10) == -1);
}

TEST(UdpPorts, EndpointSetPort) {
    struct Case {
        const char *text;
        size_t size;
        int port;
        int result;
        const char *expect;
    } cases[] = {
        {"10.0.0.2:7777", 64, 9000, 0, "10.0.0.2:9000"},
        {"", 64, 5, 0, "0.0.0.0:5"},
        {":7777", 64, 5, 0, "0.0.0.0:5"},
        {"hostname", 64, 65535, 0, "hostname:65535"},
        {"a:b:9", 64, 10, 0, "a:b:10"},
        {"10.0.0.2:7777", 64, 0, -1, "10.0.0.2:7777"},
        {"10.0.0.2:7777", 64, 65536, -1, "10.0.0.2:7777"},
        {"ab:1", 3, 5, -1, "ab:1"},
        {"10.0.0.2:1", 12, 65535, -1, "10.0.0.2:1"},
        {"10.0.0.2:1", 15, 65535, 0, "10.0.0.2:65535"},
    };
    for (const Case &c : cases) {
        char text[128];
        std::snprintf(text, sizeof text, "%s", c.text);
        EXPECT_EQ(c.result, vlox_endpoint_set_port(text, c.size, c.port)) << c.text << " " << c.port;
        // Refused rows expect their original text, so a failing call must leave the buffer
        // untouched.
        EXPECT_STREQ(c.expect, text) << c.text << " " << c.port;
    }
    std::string long_host(64, 'h');
    char text[128];
    std::snprintf(text, sizeof text, "%s:1", long_host.c_str());
    // The 128-byte buffer has ample room for 64 characters and ":2", so the refusal can only come
    // from the host limit.
    EXPECT_EQ(-1, vlox_endpoint_set_port(text, sizeof text, 2)) << "a host over 63 characters is refused, not cut";
    EXPECT_EQ(-1, vlox_endpoint_set_port(nullptr, 64, 2));
}

}  // namespace
