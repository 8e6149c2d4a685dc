// STUN discovery: the parser on the RFC 5769 sample and malformed answers,
// the retransmission timing against a server that drops requests, the bind
// endpoint rules, and a real discovery against coturn's turnserver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netplay/transport/vlox_address.h"
#include "netplay/transport/vlox_platform.h"
#include "netplay/transport/vlox_stun.h"
#include "tests/netplay/service_process.h"
#include "tests/netplay/turn_server.h"
#include "tests/support/temp_dir.h"

namespace {

// RFC 5769 section 2.2: the sample IPv4 response (SOFTWARE, XOR-MAPPED-ADDRESS,
// MESSAGE-INTEGRITY, FINGERPRINT).
const uint8_t kRfc5769Response[] = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96,
};
// The transaction ID is the 12 bytes after the type (2), the length (2) and the magic cookie (4).
// Packets from response() keep these bytes, so this one pointer matches them as well as the full
// sample.
const uint8_t *const kRfc5769Txn = kRfc5769Response + 8;

// A Binding success with the given attributes after the sample's header.
std::vector<uint8_t> response(const std::vector<uint8_t> &attributes, int length_field = -1) {
    // The first 20 bytes are the whole STUN header. Type 0x0101, the cookie and the transaction ID
    // stay valid, so a refusal can only come from the length or the attributes.
    std::vector<uint8_t> p(kRfc5769Response, kRfc5769Response + 20);
    // A negative length_field means the true attribute size. A case that needs a false length
    // passes its own, such as 16 for 12 bytes of attributes.
    const size_t len = length_field < 0 ? attributes.size() : size_t(length_field);
    p[2] = uint8_t(len >> 8);
    p[3] = uint8_t(len);
    p.insert(p.end(), attributes.begin(), attributes.end());
    return p;
}

// Builds a 12-byte address attribute: a 4-byte header, then 8 value bytes with the numbers in
// network order. The family byte is written as given and doesn't change the layout, so family 2
// still carries four address bytes under length 8 and differs from a good attribute in that byte
// alone.
std::vector<uint8_t> address_attr(uint16_t type, uint8_t family, uint16_t port, uint32_t address) {
    if (type == 0x0020) {
        port ^= 0x2112;
        address ^= 0x2112A442;
    }
    return {uint8_t(type >> 8),
            uint8_t(type),
            0,
            8,
            0,
            family,
            uint8_t(port >> 8),
            uint8_t(port),
            uint8_t(address >> 24),
            uint8_t(address >> 16),
            uint8_t(address >> 8),
            uint8_t(address)};
}

// Joins attributes in wire order. The left side is taken by value, so the inputs stay as they were
// and the result can go straight into response().
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr uint32_t kPlain = 0x0A000001;  // 10.0.0.1
constexpr uint32_t kXored = 0xC6336407;  // 198.51.100.7

// Runs the parser on the sample, then on packets built around its header, then on the sample with
// one field spoiled at a time. In the sample, port bytes 0xA147 XOR 0x2112 give 0x8055, which is
// 32853, and 0xE112A643 XOR 0x2112A442 gives 0xC0000201.
TEST(StunParse, Rfc5769SampleAndAttributes) {
    uint32_t a = 0;
    uint16_t port = 0;
    ASSERT_EQ(0,
              vlox_stun_parse_binding_response_ex(kRfc5769Response, sizeof kRfc5769Response, kRfc5769Txn, &a, &port));
    EXPECT_EQ(0xC0000201u, a) << "192.0.2.1";
    EXPECT_EQ(32853, port);
    // Cleared so that the address must come from the variant without a port, not from the call
    // before it.
    a = 0;
    EXPECT_EQ(0, vlox_stun_parse_binding_response(kRfc5769Response, sizeof kRfc5769Response, kRfc5769Txn, &a));
    EXPECT_EQ(0xC0000201u, a);

    struct Case {
        const char *what;
        std::vector<uint8_t> packet;
        int result;
        // Address and port are compared only when result is 0; the zeros in the failing rows are
        // fillers.
        uint32_t address;
        uint16_t port;
    } cases[] = {
        {"both attributes: the XOR value wins, whatever the order",
         response(address_attr(0x0020, 1, 4000, kXored) + address_attr(0x0001, 1, 5000, kPlain)), 0, kXored, 4000},
        {"MAPPED-ADDRESS alone", response(address_attr(0x0001, 1, 5000, kPlain)), 0, kPlain, 5000},
        {"the later of two attributes of one kind",
         response(address_attr(0x0001, 1, 5000, kPlain) + address_attr(0x0001, 1, 6000, kPlain + 1)), 0, kPlain + 1,
         6000},
        {"IPv6 family", response(address_attr(0x0001, 2, 5000, kPlain)), -1, 0, 0},
        {"message length 0", response({}), -1, 0, 0},
        {"mapped 0.x", response(address_attr(0x0020, 1, 5000, 0x00010203)), -1, 0, 0},
        {"mapped 224.x", response(address_attr(0x0020, 1, 5000, 0xE0000001)), -1, 0, 0},
        {"mapped 255.x", response(address_attr(0x0001, 1, 5000, 0xFFFFFFFF)), -1, 0, 0},
        {"mapped port 0", response(address_attr(0x0020, 1, 0, kXored)), -1, 0, 0},
        {"no address attribute", response({0x80, 0x22, 0, 4, 't', 'e', 's', 't'}), -1, 0, 0},
        {"length field not the packet's", response(address_attr(0x0001, 1, 5000, kPlain), 16), -1, 0, 0},
        {"length not a multiple of 4", response({0x80, 0x22, 0, 1, 't', 0, 0}, 7), -1, 0, 0},
        {"attribute longer than the message", response({0x80, 0x22, 0, 8, 't', 'e', 's', 't'}), -1, 0, 0},
        {"padded attribute longer than the message", response({0x80, 0x22, 0, 5, 't', 'e', 's', 't'}), -1, 0, 0},
        {"address attribute of length 12", response({0, 1, 0, 12, 0, 1, 0x13, 0x88, 10, 0, 0, 1, 0, 0, 0, 0}), -1, 0,
         0},
        {"nonzero first value byte", response({0, 1, 0, 8, 1, 1, 0x13, 0x88, 10, 0, 0, 1}), -1, 0, 0},
    };
    for (const Case &c : cases) {
        // Both outputs are reset for each row, since a value left by the row before could
        // otherwise hide a parser that wrote nothing.
        a = 0;
        port = 0;
        EXPECT_EQ(c.result,
                  vlox_stun_parse_binding_response_ex(c.packet.data(), c.packet.size(), kRfc5769Txn, &a, &port))
            << c.what;
        if (c.result == 0) {
            EXPECT_EQ(c.address, a) << c.what;
            EXPECT_EQ(c.port, port) << c.what;
        }
    }

    // A writable copy of the sample for the header checks below.
    std::vector<uint8_t> p(kRfc5769Response, kRfc5769Response + sizeof kRfc5769Response);
    uint8_t other_txn[12];
    std::memcpy(other_txn, kRfc5769Txn, 12);
    // One flipped bit in the last byte is enough to make the ID foreign. The packet is otherwise
    // valid, so the parser returns 1, apart from the -1 of a malformed packet. Discovery makes the
    // same distinction: the "othertxn" mode ends in a timeout, not in VLOX_STUN_MALFORMED.
    other_txn[11] ^= 1;
    EXPECT_EQ(1, vlox_stun_parse_binding_response_ex(p.data(), p.size(), other_txn, &a, &port));
    p[0] = 0x00;  // a request
    EXPECT_EQ(-1, vlox_stun_parse_binding_response_ex(p.data(), p.size(), kRfc5769Txn, &a, &port));
    // The type is restored before the cookie is spoiled; otherwise the next check would pass on
    // the wrong type alone.
    p[0] = 0x01;
    p[4] = 0x22;  // cookie
    EXPECT_EQ(-1, vlox_stun_parse_binding_response_ex(p.data(), p.size(), kRfc5769Txn, &a, &port));
    // One byte short of the 20-byte header.
    EXPECT_EQ(-1, vlox_stun_parse_binding_response_ex(kRfc5769Response, 19, kRfc5769Txn, &a, &port));
}

// The misbehaving STUN server of fake_stun_server.py in one mode.
struct FakeStunServer {
    ServiceProcess process;
    // Stays 0 when the script did not start or did not report a port, so tests assert on it before
    // they use the server.
    uint16_t port = 0;

    // Waits for the script's first line, "port N", and takes the number after those five
    // characters. The requests it logs later come out through requests().
    explicit FakeStunServer(const char *mode) {
        std::string line;
        if (process.start({PSX_SYSTEM_PYTHON3, PSX_NETPLAY_TEST_DIR "/fake_stun_server.py", mode}) &&
            process.read_line(line) && line.rfind("port ", 0) == 0)
            port = uint16_t(std::atoi(line.c_str() + 5));
    }
    // The arrival times (ms) and sources of the requests so far.
    std::vector<std::pair<int, std::string>> requests() {
        std::vector<std::pair<int, std::string>> out;
        for (const std::string &l : process.lines()) {
            char source[64] = "";
            int ms = 0;
            // A log line has to yield both the time and the source to count; other output is
            // skipped. The width 63 leaves room for the NUL in source.
            if (std::sscanf(l.c_str(), "request %d %63s", &ms, source) == 2) out.push_back({ms, source});
        }
        return out;
    }
};

// Names an explicit port because discovery refuses port 0, and because the tests compare the
// discovered endpoint with this text.
std::string stun_loopback_bind() { return "127.0.0.1:" + std::to_string(free_loopback_udp_port()); }

// Checks how each kind of answer maps to a result code. An unusable address in a matching answer
// gives VLOX_STUN_MALFORMED, while the "othertxn" and "foreign" modes leave the call to run out
// its 300 ms.
TEST(StunDiscover, MalformedAndForeignAnswers) {
    struct Case {
        const char *mode;
        int result;
    } cases[] = {
        {"ipv6", VLOX_STUN_MALFORMED},      {"len0", VLOX_STUN_MALFORMED},  {"zero", VLOX_STUN_MALFORMED},
        {"multicast", VLOX_STUN_MALFORMED}, {"port0", VLOX_STUN_MALFORMED}, {"othertxn", VLOX_STUN_TIMEOUT},
        {"foreign", VLOX_STUN_TIMEOUT},     {"good", VLOX_STUN_OK},
    };
    for (const Case &c : cases) {
        FakeStunServer server(c.mode);
        ASSERT_NE(0, server.port) << "the fake STUN server did not start under " PSX_SYSTEM_PYTHON3;
        VLoxExternalIpv4Config config{"127.0.0.1", server.port, 300};
        // The junk shows that a failed discovery clears the output rather than leaving it alone.
        char out[64] = "junk";
        const std::string bind = stun_loopback_bind();
        EXPECT_EQ(c.result, vlox_external_udp_endpoint_discover(&config, bind.c_str(), out, sizeof out)) << c.mode;
        EXPECT_EQ(c.result == 0 ? bind : "", std::string(out)) << c.mode;
        // Shows that a request reached the server, so the result isn't due to a call that gave up
        // before sending.
        EXPECT_FALSE(server.requests().empty()) << c.mode;
    }
}

// The server never answers, so the call runs its full schedule: the wait doubles from 250 to 500
// ms, and 250 ms remain after the third send before the 1,000 ms cap.
TEST(StunDiscover, RetransmitsWithinTheCappedBudget) {
    FakeStunServer server("drop");
    ASSERT_NE(0, server.port);
    VLoxExternalIpv4Config config{"127.0.0.1", server.port, 5000};
    char out[64] = "junk";
    const uint64_t start = vlox_os_monotonic_ms();
    EXPECT_EQ(VLOX_STUN_TIMEOUT,
              vlox_external_udp_endpoint_discover(&config, stun_loopback_bind().c_str(), out, sizeof out));
    const uint64_t took = vlox_os_monotonic_ms() - start;
    EXPECT_STREQ("", out);
    // Leaves 10 ms of slack under the 1,000 ms budget.
    EXPECT_GE(took, 990u);
    // Far from the configured 5,000 ms even on a loaded machine.
    EXPECT_LT(took, 3000u) << "the 5,000 ms budget is cut to 1,000";
    const auto requests = server.requests();
    ASSERT_EQ(3u, requests.size()) << "sent at 0, 250 and 750 ms";
    // Arrival stamps: a loaded machine delays sends and stamps, so only the
    // shape of the schedule is checked: a wait, and the last send well after
    // the first (a late second arrival shortens the gap after it, so the
    // gaps are not checked one by one).
    EXPECT_GE(requests[1].first - requests[0].first, 100);
    // The schedule puts 750 ms between these two sends; the bound leaves 250 ms for jitter.
    EXPECT_GE(requests[2].first - requests[0].first, 500);
}

// First a bind text without a host, then the refused ones, then a buffer that is too small, and
// last the address-only call. One server in "good" mode serves them all.
TEST(StunDiscover, BindEndpointRules) {
    FakeStunServer server("good");
    ASSERT_NE(0, server.port);
    VLoxExternalIpv4Config config{"127.0.0.1", server.port, 300};
    char out[64];
    // A real port number is needed here, since the text after the colon may not be 0.
    const int port = vlox_udp_find_free_port(5000, 100);
    ASSERT_GT(port, 0);
    const std::string any_host = ":" + std::to_string(port);
    ASSERT_EQ(0, vlox_external_udp_endpoint_discover(&config, any_host.c_str(), out, sizeof out));
    EXPECT_EQ("127.0.0.1:" + std::to_string(port), std::string(out)) << "an empty host binds 0.0.0.0";
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ("127.0.0.1:" + std::to_string(port), requests.back().second);

    struct Case {
        const char *bind;
        int result;
    } cases[] = {
        {"127.0.0.1:0", VLOX_STUN_BAD_ARGS}, {"", VLOX_STUN_BAD_ARGS},      {"127.0.0.1", VLOX_STUN_BAD_ARGS},
        {"127.0.0.1:x", VLOX_STUN_BAD_ARGS}, {nullptr, VLOX_STUN_BAD_ARGS}, {"192.0.2.1:5000", VLOX_STUN_BIND},
    };
    for (const Case &c : cases) {
        // Refilled for each row, because the row before left the buffer empty.
        std::strcpy(out, "junk");
        EXPECT_EQ(c.result, vlox_external_udp_endpoint_discover(&config, c.bind, out, sizeof out))
            << (c.bind ? c.bind : "null");
        EXPECT_STREQ("", out);
    }
    const std::string bind = stun_loopback_bind();
    char small[8] = "junk";
    EXPECT_EQ(VLOX_STUN_BAD_ARGS, vlox_external_udp_endpoint_discover(&config, bind.c_str(), small, sizeof small))
        << "text that does not fit";
    EXPECT_STREQ("", small);
    ASSERT_EQ(0, vlox_external_ipv4_discover(&config, out, sizeof out));
    EXPECT_STREQ("127.0.0.1", out);
}

TEST(StunDiscover, DefaultsAndTheServerOverride) {
    VLoxExternalIpv4Config c{};
    {
        // A null value removes the variable for this block only. The block ends before the
        // override below is set, so the two scopes don't overlap.
        psx_test::ScopedEnv unset("PSX_NET_STUN_HOST", nullptr);
        vlox_external_ipv4_config_init(&c);
        EXPECT_STREQ(kVLoxDefaultStunHost, c.host);
        EXPECT_EQ(19302, c.port);
        EXPECT_EQ(750, c.timeout_ms);
    }
    psx_test::ScopedEnv set("PSX_NET_STUN_HOST", "stun.example.test");
    vlox_external_ipv4_config_init(&c);
    EXPECT_STREQ("stun.example.test", c.host);
    // Null is accepted and ignored; the check is that the call returns.
    vlox_external_ipv4_config_init(nullptr);
}

TEST(StunDiscover, AgainstTurnserver) {
    StunOnlyTurnServer turn;
    ASSERT_TRUE(turn.start()) << "turnserver (" PSX_TURNSERVER ") did not answer on loopback";
    VLoxExternalIpv4Config config{"127.0.0.1", turn.port(), 1000};
    // Chosen before the call so that the mapped endpoint has a known text to match.
    const std::string bind = stun_loopback_bind();
    char out[64];
    ASSERT_EQ(0, vlox_external_udp_endpoint_discover(&config, bind.c_str(), out, sizeof out));
    EXPECT_EQ(bind, std::string(out)) << "no NAT on loopback: the mapped endpoint is the socket's own";
}

}  // namespace
