// The player's own addresses (adapter rows injected), the external address
// from a local HTTP stand-in, and the LAN player id.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "frontend/lan_lobby/lan_lobby_address.h"
#include "launcher/tovrel_launcher_c.h"
#include "netplay/lobby/psx_lobby_internal.h"
#include "tests/netplay/service_process.h"

namespace {

// Global because the adapter source is a plain function without an argument to carry the rows.
std::vector<QeNpAdapterRow> g_rows;
std::vector<QeNpAdapterRow> injected_rows() { return g_rows; }

// Replaces the machine's adapters for the life of the object. Two of them must not overlap: the
// end of one removes the source the other installed.
struct AdapterRows {
    explicit AdapterRows(std::vector<QeNpAdapterRow> rows) {
        g_rows = std::move(rows);
        qe_np_set_adapter_source(injected_rows);
    }
    ~AdapterRows() { qe_np_set_adapter_source(nullptr); }
};

TEST(LanAddresses, LocalAddressesByAdapter) {
    {
        // Nothing here is usable: the first row is marked as loopback, and the second carries
        // loopback and unspecified addresses on an ordinary adapter. The inner block ends before
        // the next rows are installed.
        AdapterRows rows({{"lo", true, true, {"127.0.0.1"}}, {"eth9", true, false, {"127.0.0.1", "0.0.0.0"}}});
        char buf[64];
        EXPECT_EQ(0, qe_np_local_ip(nullptr, buf, sizeof buf));
        EXPECT_STREQ("Unavailable", buf);
        TovrelLauncherCNetplayLocalAddress out;
        // Filled with x, so that the empty strings below prove that a failed call clears the
        // structure.
        std::memset(&out, 'x', sizeof out);
        EXPECT_EQ(0, qe_np_local_address_get(nullptr, 0, &out));
        EXPECT_STREQ("", out.address) << "zeroed";
        EXPECT_STREQ("", out.label);
    }
    AdapterRows rows({{"Ethernet 2", true, false, {"192.168.1.10", "10.0.0.4"}},
                      {"down", false, false, {"172.16.0.1"}},
                      {"Wi-Fi", true, false, {"192.168.1.10", "10.9.8.7"}}});
    const std::vector<QeNpLocalAddress> list = qe_np_collect_local_addresses();
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ("192.168.1.10", list[0].address);
    EXPECT_EQ("Ethernet 2", list[0].label) << "a repeat keeps the first adapter's name";
    EXPECT_EQ("10.9.8.7", list[2].address);
    EXPECT_EQ("Wi-Fi", list[2].label);
    // Room for three characters and the terminator: the address is cut to fit, and the call still
    // reports success.
    char small[4];
    EXPECT_EQ(1, qe_np_local_ip(nullptr, small, sizeof small));
    EXPECT_STREQ("192", small);
    EXPECT_EQ(0, qe_np_local_ip(nullptr, nullptr, 8));
    TovrelLauncherCNetplayLocalAddress out{};
    EXPECT_EQ(1, qe_np_local_address_get(nullptr, 1, &out));
    EXPECT_STREQ("10.0.0.4", out.address);
    // With three addresses, 3 is the first index past the end.
    EXPECT_EQ(0, qe_np_local_address_get(nullptr, 3, &out));
    EXPECT_EQ(0, qe_np_local_address_get(nullptr, -1, &out));
    EXPECT_EQ(0, qe_np_local_address_get(nullptr, 0, nullptr));
}

TEST(LanAddresses, TheExternalAddressFromTheServicesReply) {
    // Holds an address but no blank line, so the reply has no body and the address must not be
    // taken from the header. The line breaks are backslash escapes, because the replies travel as
    // command-line arguments.
    const std::string long_reply = "HTTP/1.1 200 OK\\r\\nX: " + std::string(1000, 'a') + " 203.0.113.9";
    const struct {
        const char *what;
        std::string reply;
        int result;
        const char *address;
    } cases[] = {
        {"status, headers, body", "HTTP/1.1 200 OK\\r\\nContent-Type: text/plain\\r\\n\\r\\n203.0.113.7", 1,
         "203.0.113.7"},
        {"text around the address", "HTTP/1.1 200 OK\\r\\n\\r\\n  ip=203.0.113.7\\n", 1, "203.0.113.7"},
        {"not 200", "HTTP/1.1 503 Busy\\r\\nRetry: 1.1\\r\\n\\r\\n203.0.113.7", 0, ""},
        {"no blank line", long_reply, 0, ""},
        {"no address in the body", "HTTP/1.1 200 OK\\r\\n\\r\\n1.2.3", 0, ""},
    };
    std::vector<std::string> argv = {PSX_SYSTEM_PYTHON3, PSX_NETPLAY_TEST_DIR "/canned_http.py"};
    // The replies are handed over in the order of the cases, so the loop below has to make one
    // query per case in that same order.
    for (const auto &c : cases) argv.push_back(c.reply);
    ServiceProcess http;
    ASSERT_TRUE(http.start(argv));
    std::string line;
    int port = 0;
    // The reported port is both the number to connect to and the sign that the server is up.
    ASSERT_TRUE(http.read_line(line) && std::sscanf(line.c_str(), "listening %d", &port) == 1) << line;
    for (const auto &c : cases) {
        char buf[64] = "";
        EXPECT_EQ(c.result, qe_np_external_ip_query("127.0.0.1", std::to_string(port).c_str(), buf, sizeof buf))
            << c.what;
        // After a failure the buffer is not examined: both sides are then the empty string.
        EXPECT_STREQ(c.address, c.result ? buf : "") << c.what;
        // One logged line is read per query, which keeps the log in step with the cases and shows
        // the exact request sent.
        ASSERT_TRUE(http.read_line(line));
        EXPECT_EQ("request GET / HTTP/1.1 | Host: 127.0.0.1", line);
    }
    char buf[64];
    // Without this variable there is no host to ask, so the call must fail on its own.
    unsetenv("PSX_NET_EXTERNAL_IP_HOST");
    EXPECT_EQ(0, qe_np_external_ip(nullptr, buf, sizeof buf)) << "no service configured";
    EXPECT_EQ(0, qe_np_external_ip(nullptr, nullptr, 8));
}

TEST(LanAddresses, TheLanPlayerIdIsTheProcesssOwn) {
    // In a child, so that the first call of this process is the one tested.
    for (const bool lobby_id_first : {true, false}) {
        int out[2];
        ASSERT_EQ(0, pipe(out));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // An id already given by the lobby is taken over at the first call; otherwise one is
            // generated in UUID form. The id set after that call must have no effect, since the
            // first answer is kept.
            if (lobby_id_first) std::snprintf(g_lc.player_id, sizeof g_lc.player_id, "lobby-given");
            const std::string first = qe_np_lan_local_player_id();
            std::snprintf(g_lc.player_id, sizeof g_lc.player_id, "later");
            const std::string text = first + " " + qe_np_lan_local_player_id();
            if (write(out[1], text.data(), text.size()) < 0) _exit(1);
            // Ends the forked copy at once, without running the test program's exit handlers or
            // its remaining tests.
            _exit(0);
        }
        // The parent gives up its writing end, so that a child that dies without writing yields
        // end of file instead of a read that blocks.
        close(out[1]);
        char buf[128] = "";
        const ssize_t n = read(out[0], buf, sizeof buf - 1);
        close(out[0]);
        waitpid(child, nullptr, 0);
        ASSERT_GT(n, 0);
        const std::string got(buf, size_t(n));
        // A single space parts the two answers; neither kind of id expected here contains one.
        const std::string first = got.substr(0, got.find(' ')), second = got.substr(got.find(' ') + 1);
        EXPECT_EQ(first, second) << "the same on every call";
        if (lobby_id_first)
            EXPECT_EQ("lobby-given", first);
        else
            EXPECT_TRUE(
                std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
                << first;
    }
}

}  // namespace
