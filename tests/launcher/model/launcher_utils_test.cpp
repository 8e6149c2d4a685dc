// The launcher's hashes (against zlib, the FIPS vectors and Python's
// hashlib), the blank memory card read back by the runtime's own card code,
// the UDP probes and the endpoint texts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/sio/memcard.h"
#include "frontend/launcher/launcher_adapter.h"
#include "launcher/model/launcher_hash.h"
#include "launcher/model/launcher_memcard_format.h"
#include "launcher/model/launcher_udp.h"
#include "tests/support/temp_dir.h"

namespace psx_test {
namespace {

// The 41-byte buffer holds 40 hex digits and the terminator that the string conversion on return
// relies on.
std::string sha1_text(const std::string &s) {
    uint8_t d[20];
    char hex[41];
    tovrelui_sha1_compute(s.data(), s.size(), d);
    tovrelui_sha1_hex(d, hex);
    return hex;
}

class LauncherHashTest : public TempDirTest {};

TEST_F(LauncherHashTest, Vectors) {
    EXPECT_EQ(sha1_text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_text(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // These 56 bytes need a second block. SHA-1 padding adds one marker byte and an 8-byte length,
    // and 56 + 1 + 8 = 65 is one more than the 64 bytes of a block.
    EXPECT_EQ(sha1_text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    uint8_t d[32];
    // The call returns the digest buffer it was given, so this compares pointers. The digest
    // itself is checked by its first and last bytes below.
    EXPECT_EQ(tovrelui_sha256_compute("abc", 3, d), d);
    EXPECT_EQ(d[0], 0xba);
    EXPECT_EQ(d[31], 0xad);
    EXPECT_EQ(tovrelui_crc32_compute(nullptr, 0), 0u);
    // Every length around the block edges against independent references.
    std::string buf;
    // The script goes to the shell between single quotes, so its text must hold no single quote
    // itself.
    std::string script = "import hashlib,sys\nd=sys.stdin.buffer.read()\n";
    // The values wrap modulo 256. Because the step of 7 is odd, no two of the 200 bytes are equal,
    // so a skipped or swapped byte changes the hash.
    for (int n = 0; n < 200; n++) buf.push_back(char(n * 7 + 3));
    script += "for n in range(200): print(hashlib.sha1(d[:n]).hexdigest())\n";
    const std::string tmp = (dir() / "in.bin").string();
    write_text(tmp, buf);
    FILE *p = popen(("/usr/bin/python3 -c '" + script + "' < " + tmp).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[64];
    for (int n = 0; n < 200; n++) {
        ASSERT_NE(fgets(line, sizeof line, p), nullptr);
        // Python prints the digests in order of prefix length, so line n belongs to the first n
        // bytes. Taking 40 characters drops the newline that fgets keeps.
        EXPECT_EQ(sha1_text(buf.substr(0, size_t(n))), std::string(line, 40)) << n;
        EXPECT_EQ(tovrelui_crc32_compute(buf.data(), size_t(n)),
                  uint32_t(crc32(0, (const Bytef *)buf.data(), uInt(n))));
    }
    pclose(p);
}

TEST_F(LauncherHashTest, BlankCardReadsBackFormatted) {
    const std::string path = (dir() / "new.mcd").string();
    // An empty path, a null path and a folder that does not exist each report -1.
    EXPECT_EQ(tovrelui_memcard_format_file(""), -1);
    EXPECT_EQ(tovrelui_memcard_format_file(nullptr), -1);
    EXPECT_EQ(tovrelui_memcard_format_file((dir() / "no/such/folder/x.mcd").string().c_str()), -1);
    ASSERT_EQ(tovrelui_memcard_format_file(path.c_str()), 0);
    const std::vector<uint8_t> img = read_file(path);
    ASSERT_EQ(img.size(), 131072u);
    EXPECT_EQ(img[0], 0x4D);
    EXPECT_EQ(img[1], 0x43);
    EXPECT_EQ(std::vector<uint8_t>(img.begin() + 2, img.begin() + 127), std::vector<uint8_t>(125, 0));
    // The last byte of a 128-byte frame is the XOR of the 127 bytes before it. Here only two are
    // not zero: 0x4D ^ 0x43 = 0x0E.
    EXPECT_EQ(img[127], 0x0E);
    const std::vector<uint8_t> dir1 = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(img.begin() + 128, img.begin() + 138), dir1);
    // The same checksum for the first directory frame: the two 0xFF bytes cancel out, which leaves
    // 0xA0.
    EXPECT_EQ(img[255], 0xA0);
    // 0x1F80 is 63 * 128, the last frame of the first 8 KiB block, and it repeats the header frame
    // byte for byte.
    EXPECT_EQ(std::vector<uint8_t>(img.begin() + 0x1F80, img.begin() + 0x2000),
              std::vector<uint8_t>(img.begin(), img.begin() + 128));
    EXPECT_EQ(img[0x2000], 0xFF);

    MemcardSummary s{};
    memcard_summary_path(path.c_str(), &s);
    EXPECT_EQ(s.readable, 1);
    EXPECT_EQ(s.formatted, 1);
    // The image is 16 blocks of 8 KiB, and the first holds the header and directory, which leaves
    // 15 for saves.
    EXPECT_EQ(s.total - s.used, 15);  // every block free
    TovrelLauncherCMemcard card{};
    ASSERT_EQ(qe_memcard_inspect(path.c_str(), &card), 1);
    EXPECT_EQ(card.formatted, 1);
    EXPECT_EQ(card.used_blocks, 0);
}

// Holds a UDP port bound on every interface for as long as it lives.
struct HeldPort {
    // The destructor closes the descriptor, so a copy would close it a second time.
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;
    int fd = -1;
    // Stays 0 when the bind fails, and the tests read that as "not held".
    int port = 0;
    // Passing 0 lets the system pick a free port, which getsockname then reads back. The zeroed
    // address means every interface.
    explicit HeldPort(int want) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(want));
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            socklen_t len = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
            port = ntohs(a.sin_port);
        }
    }
    ~HeldPort() { close(fd); }
};

TEST(LauncherUdpTest, ProbesSkipAHeldPort) {
    HeldPort held(0);
    ASSERT_GT(held.port, 0);
    EXPECT_EQ(launcher_udp_port_available(held.port), 0);
    EXPECT_EQ(launcher_udp_port_available(0), 0);
    EXPECT_EQ(launcher_udp_port_available(65536), 0);
    // With the held port at 65535 there would be no next port to expect.
    if (held.port < 65535) {
        // The range covers the held port and the one after it. Another process may own the second,
        // so -1 is accepted as well.
        const int next = launcher_udp_find_free_port(held.port, 2);
        EXPECT_NE(next, held.port);
        EXPECT_TRUE(next == -1 || next == held.port + 1);
    }
    EXPECT_EQ(launcher_udp_find_free_port(held.port, 1), -1);
    // From 65530 over 32 ports only 65530..65535 are probed.
    const int high = launcher_udp_find_free_port(65530, 32);
    EXPECT_TRUE(high == -1 || (high >= 65530 && high <= 65535)) << high;
    {
        // HeldPort can be neither copied nor moved, hence the pointers. All six sockets close at
        // the end of this scope.
        std::vector<std::unique_ptr<HeldPort>> all;
        for (int p = 65530; p <= 65535; p++) all.push_back(std::make_unique<HeldPort>(p));
        // A port that some other process already owns leaves its entry at 0, and the check below
        // is then skipped.
        bool every_held = true;
        for (const auto &h : all) every_held = every_held && h->port != 0;
        if (every_held) {
            EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
        }
    }
    EXPECT_EQ(lng_net_startup(), 1);  // the first probe started it

    char small[8];
    EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
    char text[32];
    // The call may fail on a machine where the ports are busy, so the text is checked only on
    // success. The accepted range spans 32 ports.
    if (launcher_udp_prepare_guest_bind(text, sizeof text) == 0) {
        int port = 0;
        EXPECT_EQ(std::sscanf(text, "0.0.0.0:%d", &port), 1) << text;
        EXPECT_TRUE(port >= 7778 && port <= 7809) << text;
    }
}

TEST(LauncherUdpTest, EndpointTexts) {
    // A port that is missing, zero, negative or above 65535 gives 7777. Digits are read up to the
    // first other character, so "12ab" gives 12, and the colons inside an IPv6 bracket are not
    // taken for the separator.
    struct Port {
        const char *text;
        int want;
    } ports[] = {{"host:0", 7777}, {"host:70000", 7777}, {"host:", 7777}, {"[::1]:7000", 7000}, {nullptr, 7777},
                 {"", 7777},       {"lobby", 7777},      {"a:12ab", 12},  {"a:-5", 7777},       {"a:65535", 65535}};
    for (const Port &c : ports) EXPECT_EQ(launcher_endpoint_port(c.text), c.want) << (c.text ? c.text : "(null)");

    // An empty host becomes 0.0.0.0. Port 0 and a size too small for the result give -1. With size
    // 3 the text stays whole, but with size 8 "longhost:1" is left cut to seven characters and a
    // terminator.
    struct Set {
        const char *text;
        size_t size;
        int port, result;
        const char *want;
    } sets[] = {
        {":7777", 32, 9000, 0, "0.0.0.0:9000"},
        {"lobby", 32, 9000, 0, "lobby:9000"},
        {"10.0.0.2:7000", 32, 7001, 0, "10.0.0.2:7001"},
        {"[::1]:7000", 32, 80, 0, "[::1]:80"},
        {"host:1", 32, 0, -1, "host:1"},
        {"host:1", 3, 80, -1, "host:1"},
        {"longhost:1", 8, 80, -1, "longhos"},
    };
    for (const Set &c : sets) {
        char buf[32];
        // The buffer really has 32 bytes in every case. Only the size passed to the call shrinks,
        // so the text can still be read back after a refusal.
        std::snprintf(buf, sizeof buf, "%s", c.text);
        EXPECT_EQ(launcher_endpoint_set_port(buf, c.size, c.port), c.result) << c.text;
        EXPECT_STREQ(buf, c.want) << c.text;
    }
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 32, 80), -1);
}

}  // namespace
}  // namespace psx_test
