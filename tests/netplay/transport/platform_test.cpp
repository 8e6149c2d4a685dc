// The socket and clock layer: host:port parsing, resolution, receives on
// empty and closed sockets, random bytes and the sleep.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "netplay/transport/vlox_platform.h"

namespace {

// Runs the vlox_os_* wrappers against real sockets, the system's resolver, random source and
// clocks, and checks both the results and the out parameters. Success is 0 and refusal -1 wherever
// a call can fail. Each test makes the sockets and buffers it needs, but the monotonic source is
// shared by the whole process, so the last test has to put the real one back.
TEST(Platform, HostPortParsing) {
    struct Case {
        const char *text;
        int result;
        const char *host;
        uint16_t port;
    } cases[] = {
        {":7777", 0, "0.0.0.0", 7777},    {"a:b:9", 0, "a:b", 9},  {"127.0.0.1:0", 0, "127.0.0.1", 0},
        {"host:65535", 0, "host", 65535}, {"h:", -1, "", 0},       {"h:7x", -1, "", 0},
        {"h:65536", -1, "", 0},           {"no-colon", -1, "", 0}, {"h:-1", -1, "", 0},
        {"h:99999999999", -1, "", 0},
    };
    for (const Case &c : cases) {
        char host[64] = "unchanged";
        uint16_t port = 1;
        EXPECT_EQ(c.result, vlox_os_parse_hostport(c.text, host, sizeof host, &port)) << c.text;
        if (c.result == 0) {
            EXPECT_STREQ(c.host, host) << c.text;
            EXPECT_EQ(c.port, port) << c.text;
        }
    }
    // Four bytes hold "abc" and its zero; "abcd" needs five and must be refused, not cut.
    char small[4];
    uint16_t port = 0;
    EXPECT_EQ(-1, vlox_os_parse_hostport("abcd:1", small, sizeof small, &port)) << "host must fit with its zero";
    EXPECT_EQ(0, vlox_os_parse_hostport("abc:1", small, sizeof small, &port));
    // A null host of capacity 0 asks for the port alone, so the host's length no longer matters.
    EXPECT_EQ(0, vlox_os_parse_hostport("abcdef:1", nullptr, 0, &port));
    EXPECT_EQ(-1, vlox_os_parse_hostport(nullptr, small, sizeof small, &port));
    EXPECT_EQ(-1, vlox_os_parse_hostport("a:1", small, sizeof small, nullptr));
}

TEST(Platform, Resolution) {
    sockaddr_in a{};
    for (const char *any : {"", "0.0.0.0"}) {
        ASSERT_EQ(0, vlox_os_resolve_sockaddr(any, 7777, &a));
        EXPECT_EQ(htonl(INADDR_ANY), a.sin_addr.s_addr);
        EXPECT_EQ(htons(7777), a.sin_port);
    }
    ASSERT_EQ(0, vlox_os_resolve_sockaddr(nullptr, 1, &a));
    ASSERT_EQ(0, vlox_os_resolve_sockaddr("127.0.0.1", 9, &a));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), a.sin_addr.s_addr);
    EXPECT_EQ(AF_INET, a.sin_family);
    ASSERT_EQ(0, vlox_os_resolve_sockaddr("localhost", 9, &a));
    // Only the first octet is compared, since a system may map the name to another loopback
    // address.
    EXPECT_EQ(127u, ntohl(a.sin_addr.s_addr) >> 24);
    EXPECT_EQ(-1, vlox_os_resolve_sockaddr("no-such-host.invalid", 9, &a));
}

TEST(Platform, ReceivesOnEmptyAndClosedSockets) {
    VLoxSocket s = vlox_os_socket_create_dgram();
    ASSERT_TRUE(vlox_os_socket_valid(s));
    sockaddr_in a{};
    vlox_os_resolve_sockaddr("127.0.0.1", 0, &a);
    ASSERT_EQ(0, vlox_os_bind(s, &a));
    ASSERT_EQ(0, vlox_os_set_nonblocking(s));
    uint8_t buf[16];
    // 7 is neither answer, so the checks below prove that the call wrote the flag.
    int would_block = 7;
    EXPECT_EQ(-1, vlox_os_recvfrom(s, buf, sizeof buf, nullptr, &would_block));
    EXPECT_EQ(1, would_block);
    // Nothing was sent, so a negative timeout taken as endless would hang the test here.
    EXPECT_EQ(0, vlox_os_poll_recv(s, -5));
    // The destroy call overwrites the handle it is given, so the old value is kept to try a
    // receive on a closed socket.
    const VLoxSocket closed = s;
    vlox_os_socket_destroy(&s);
    EXPECT_EQ(kVLoxInvalidSocket, s);
    would_block = 7;
    EXPECT_EQ(-1, vlox_os_recvfrom(closed, buf, sizeof buf, nullptr, &would_block));
    EXPECT_EQ(0, would_block);
    EXPECT_EQ(-1, vlox_os_poll_recv(kVLoxInvalidSocket, 0));
    vlox_os_socket_destroy(nullptr);
    vlox_os_socket_destroy(&s);  // already invalid
}

TEST(Platform, RandomBytes) {
    EXPECT_EQ(0, vlox_os_random_bytes(nullptr, 0));
    EXPECT_EQ(-1, vlox_os_random_bytes(nullptr, 4));
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_EQ(0, vlox_os_random_bytes(a, sizeof a));
    ASSERT_EQ(0, vlox_os_random_bytes(b, sizeof b));
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));
}

uint64_t fixed_clock(void *user) { return *static_cast<uint64_t *>(user); }

TEST(Platform, ClocksAndSleep) {
    const uint64_t before = vlox_os_monotonic_ms();
    vlox_os_sleep_micros(0);
    vlox_os_sleep_micros(3000);
    // Whole milliseconds suffice: a start at 1000.9 reads 1000, and the end, at 1003.9 or later,
    // reads at least 1003.
    EXPECT_GE(vlox_os_monotonic_ms(), before + 3);
    EXPECT_GT(vlox_os_wall_ms(), 1600000000000ull);
    uint64_t now = 42;
    vlox_os_set_monotonic_source(fixed_clock, &now);
    EXPECT_EQ(42u, vlox_os_monotonic_ms());
    // now is a local, so the source must be reset before the test returns, or later clock reads
    // would follow a dead pointer.
    vlox_os_set_monotonic_source(nullptr, nullptr);
    EXPECT_GE(vlox_os_monotonic_ms(), before);
}

}  // namespace
