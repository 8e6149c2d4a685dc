// Creating, joining and leaving lobbies through the launcher's netplay table,
// with the default ports (7777, 7778 and the 32 ports from 7777) held open
// by the test. Every case runs in a network namespace of its own, so the
// machine's own ports and other tests never meet these.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/netplay/launcher_netplay_fixture.h"
#include "tests/netplay/netns.h"

namespace {

using Clock = std::chrono::steady_clock;

// A UDP socket on 0.0.0.0:port (0: any), closed with the object.
struct HeldPort {
    // Stays -1 when the port could not be bound, which is what held() reports. The tests use that
    // both ways: to keep a port away from the launcher, and to find out whether the launcher holds
    // it.
    int fd = -1;
    int port = 0;
    explicit HeldPort(int wanted) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(uint16_t(wanted));
        // No address reuse is asked for, so the bind fails while another socket has the port, even
        // one bound to a single address.
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        // For a wanted port of 0 the system picks the number, so the real one is read back and
        // stored in host byte order.
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // The descriptor belongs to this one object, so keep it in place or behind a unique_ptr rather
    // than copying it; a copy would close the same number a second time.
    ~HeldPort() {
        if (fd >= 0) close(fd);
    }
    bool held() const { return fd >= 0; }
};

// A LAN host standing in for another launcher: answers PING with PONG and
// every JOIN with the text it is given (nothing when empty); the JOINs it
// got are counted, and the LEAVEs that came from a JOIN's address with its
// player id.
class FakeHost {
public:
    // A "$ID" in the answer is replaced by the id the guest sent in its JOIN. With pong false and
    // an empty answer the host is fully silent; with an empty answer alone it can be probed but
    // never seats anyone.
    explicit FakeHost(std::string join_answer, bool pong = true)
        : sock_(0), answer_(std::move(join_answer)), pong_(pong) {
        // The 20 ms limit brings serve() back to look at stop_. Without it the thread could block
        // in recvfrom for good, and the destructor's join() would never return.
        timeval tv{0, 20000};
        setsockopt(sock_.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Started in the constructor's body, after all members are initialised, because serve()
        // uses the socket, the answer and the counters at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeHost() {
        // The flag has to be set before the join, and the join has to finish before the members
        // are destroyed, since the thread still uses them until then.
        stop_ = true;
        thread_.join();
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(sock_.port); }
    int joins() const { return joins_; }
    int leaves() const { return leaves_; }

private:
    void serve() {
        while (!stop_) {
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            // One byte is held back for the zero written behind the received text.
            const ssize_t n = recvfrom(sock_.fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr *>(&from), &len);
            // A timeout and an error end up here alike: nothing is handled and stop_ is checked
            // again.
            if (n < 0) continue;
            buf[n] = 0;
            const std::string text(buf);
            std::string reply;
            if (text.rfind("NIVQ1 PING", 0) == 0 && pong_) reply = "NIVQ1 PONG\n";
            if (text.rfind("NIVQ3 JOIN\n", 0) == 0) {
                joins_++;
                reply = answer_;
                // "NIVQ3 JOIN\n" is 11 characters long, so the player id starts at offset 11 and
                // runs to the next line break.
                const size_t id_end = text.find('\n', 11);
                const std::string id = text.substr(11, id_end - 11);
                // The id is known only once the JOIN arrives, yet an UPDATE has to name the guest
                // in a seat, so it is filled in here. The loop replaces each occurrence.
                for (size_t at; (at = reply.find("$ID")) != std::string::npos;) reply.replace(at, 3, id);
                joined_from_ = from;
                joined_id_ = id;
            }
            // Both the id and the source port must match the last JOIN, so a LEAVE sent from
            // another socket is not counted.
            if (text == "NIVQ3 LEAVE\n" + joined_id_ + "\n" && from.sin_port == joined_from_.sin_port) leaves_++;
            if (!reply.empty())
                sendto(sock_.fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    }
    HeldPort sock_;
    std::string answer_;
    bool pong_;
    std::atomic<bool> stop_{false};
    // Written by the serving thread and read by the test's thread, hence atomic.
    std::atomic<int> joins_{0}, leaves_{0};
    // The sender and the id of the last JOIN are touched by the serving thread alone and need no
    // lock. The "(none)" keeps a LEAVE that arrives before any JOIN from matching.
    sockaddr_in joined_from_{};
    std::string joined_id_ = "(none)";
    std::thread thread_;
};

// A network namespace is entered by a thread, not by the whole process. A socket opened on the
// test's own thread would land outside it, so each case's body and the final leave are handed to
// thread_.
class LauncherRoomsTest : public LauncherNetplayTest {
protected:
    void SetUp() override {
        LauncherNetplayTest::SetUp();
        const std::string missing = TestNetns::missing_right();
        // The base SetUp has already run at this point, and googletest calls TearDown after a skip
        // too, which is why TearDown must cope with a thread_ that was never made.
        if (!missing.empty()) GTEST_SKIP() << "skipped: " << missing;
        ns_ = netns_.add("rooms");
        ASSERT_FALSE(ns_.empty());
        thread_ = std::make_unique<NetnsThread>(ns_);
        ASSERT_TRUE(thread_->entered());
    }
    void TearDown() override {
        // Leaving closes a lobby that a failed case may have left open. It has to run inside the
        // namespace, so before the thread is dropped, and before the base class clears up.
        if (thread_) thread_->run([] { qe_np_leave(nullptr); });
        thread_.reset();
        LauncherNetplayTest::TearDown();
    }
    // Runs the case inside the namespace.
    void in_ns(const std::function<void()> &fn) { ASSERT_TRUE(thread_->run(fn)); }

    bool lan_file() { return std::filesystem::exists(qe_np_lan_file()); }

    TestNetns netns_;
    std::string ns_;
    std::unique_ptr<NetnsThread> thread_;
};

TEST_F(LauncherRoomsTest, CreatingTakesTheDefaultPortOrReportsItTaken) {
    in_ns([&] {
        g_lnch_game_players = 4;
        // LAN: a null bind and a port past 65535 both host on 7777.
        const char *binds[] = {nullptr, "0.0.0.0:99999"};
        for (const char *bind : binds) {
            char buf[96] = "";
            if (bind) std::snprintf(buf, sizeof buf, "%s", bind);
            ASSERT_EQ(0, qe_np_create(nullptr, "Room", bind ? buf : nullptr, nullptr, nullptr, 1, 3))
                << (bind ? bind : "null");
            // The probe lives for this statement only, so it does not keep the port itself. Its
            // failed bind shows that somebody else has it.
            EXPECT_FALSE(HeldPort(7777).held()) << "the lobby socket holds 7777";
            EXPECT_TRUE(lan_file());
            EXPECT_TRUE(g_lnch_hosting_lan);
            EXPECT_EQ(3, g_lnch_host_max_slots);
            EXPECT_EQ(bind ? bind : "0.0.0.0:7777", g_lnch_lan_endpoint);
            qe_np_leave(nullptr);
            EXPECT_FALSE(lan_file()) << "leaving removes the state file";
        }
        {
            // The inner block frees 7777 again before the online part takes its own range of
            // ports.
            HeldPort taken(7777);
            ASSERT_TRUE(taken.held());
            EXPECT_EQ(-4, qe_np_create(nullptr, "Room", nullptr, nullptr, nullptr, 1, 2));
            EXPECT_FALSE(lan_file()) << "no state file for a lobby that could not be hosted";
            EXPECT_FALSE(g_lnch_hosting_lan);
        }

        // Online: the first free port of 32 from the asked one.
        std::vector<std::unique_ptr<HeldPort>> held;
        // Ports 7777 to 7790 are taken, so the search that may go up to 7808 stops at 7791.
        for (int p = 7777; p <= 7790; p++) held.push_back(std::make_unique<HeldPort>(p));
        struct {
            const char *bind;
            // The text expected in the caller's buffer after the call: the chosen port is written
            // back behind the host part, and an empty host part becomes 0.0.0.0. A refused text
            // stays as it was.
            const char *out;
            bool refused;
        } online[] = {
            {"", "0.0.0.0:7791", false},
            {":7777", "0.0.0.0:7791", false},
            {"192.168.9.9:7777", "192.168.9.9:7791", false},
            {"7777", "7777", true},  // no colon: no host part to keep
        };
        for (const auto &c : online) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "%s", c.bind);
            // The 0 before the seat count asks for an online lobby, where the LAN calls above pass
            // 1. No server is connected, so the exact result is left open and only -4, the port
            // refusal, is told apart.
            const int result = qe_np_create(nullptr, "Net", buf, nullptr, nullptr, 0, 2);
            if (c.refused) {
                EXPECT_EQ(-4, result) << c.bind;
            } else {
                EXPECT_NE(-4, result) << c.bind << ": on to the lobby client (not connected here)";
            }
            EXPECT_STREQ(c.out, buf) << c.bind;
        }
        held.clear();

        // Seats: raised to 2, lowered to the game's players.
        struct {
            // The floor of 2 is the last word: 4 seats asked in a 1-player game are first lowered
            // to 1, then raised to 2. With 8 asked in a 2-player game the limit alone gives 2.
            int players, asked, seats;
        } seats[] = {{2, 8, 2}, {4, 1, 2}, {4, 3, 3}, {1, 4, 2}};
        for (const auto &c : seats) {
            g_lnch_game_players = c.players;
            // The result is ignored because no server is connected; the seat count is stored all
            // the same.
            qe_np_create(nullptr, "Net", nullptr, nullptr, nullptr, 0, c.asked);
            EXPECT_EQ(c.seats, g_lnch_host_max_slots) << c.asked << " asked in a " << c.players << "-player game";
        }
    });
}

// The codes as the cases show them: -1 for a missing endpoint or a full lobby, -2 for a wrong
// password, -3 for an address that cannot be used or a host that does not answer.
TEST_F(LauncherRoomsTest, JoiningRefusesWithItsCodes) {
    in_ns([&] {
        EXPECT_EQ(-1, qe_np_join(nullptr, "lan:", nullptr, nullptr)) << "no endpoint";
        EXPECT_EQ(-3, qe_np_join(nullptr, "lan:host-without-port", nullptr, nullptr)) << "no colon";
        EXPECT_EQ(-3, qe_np_join(nullptr, "lan:lan-host.example:7777", nullptr, nullptr)) << "not numeric";
        {
            FakeHost silent("", false);
            const Clock::time_point t0 = Clock::now();
            EXPECT_EQ(-3, qe_np_join(nullptr, ("lan:" + silent.endpoint()).c_str(), nullptr, nullptr));
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
            // The lower bound sits a little under the 750 ms to allow for timer rounding, the
            // upper one far above it for a slow machine.
            EXPECT_GE(waited, 700) << "the probe waits its 750 ms";
            EXPECT_LT(waited, 10000) << "and not much longer";
        }
        EXPECT_FALSE(g_lnch_joined_lan);

        // A wrong password, over UDP and through the shared file; a full lobby.
        {
            // No state file names this endpoint, so after the PONG the join goes over UDP and the
            // host's error text decides.
            FakeHost host("NIVQ1 ERR\nbad_password\n");
            EXPECT_EQ(-2, qe_np_join(nullptr, ("lan:" + host.endpoint()).c_str(), "guess", nullptr));
            EXPECT_EQ(1, host.joins());
            EXPECT_FALSE(g_lnch_joined_lan || g_lnch_remote_lan);
        }
        {
            FakeHost host("NIVQ1 ERR\nfull\n");
            EXPECT_EQ(-1, qe_np_join(nullptr, ("lan:" + host.endpoint()).c_str(), nullptr, nullptr));
            EXPECT_EQ(0, host.leaves()) << "a refused guest holds no seat";
        }
        {
            // A host that never answers the JOIN in time may have seated the
            // guest all the same: the guest that gives up says LEAVE.
            FakeHost host("");
            EXPECT_EQ(-3, qe_np_join(nullptr, ("lan:" + host.endpoint()).c_str(), nullptr, nullptr));
            EXPECT_EQ(1, host.joins());
            // The fake host's thread takes it in its own time (up to 30 s on a loaded machine).
            for (int i = 0; i < 3000 && host.leaves() == 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(1, host.leaves());
            EXPECT_FALSE(g_lnch_joined_lan || g_lnch_remote_lan);
        }
        {
            FakeHost host("");  // answers PING only: the file decides
            QeLanLobbyState s;
            s.host_endpoint = host.endpoint();
            s.password = qe_np_lan_password_digest("right");
            s.max_slots = 2;
            s.slot_names[0] = "Host";
            s.slot_ids[0] = "host-id";
            ASSERT_TRUE(qe_np_write_lan_state(s));
            const std::string id = "lan:" + host.endpoint();
            EXPECT_EQ(-2, qe_np_join(nullptr, id.c_str(), "wrong", nullptr));
            s.slot_names[1] = "Other";
            s.slot_ids[1] = "other-id";
            // With the password gone, the second seat's occupant is the only reason left to
            // refuse, so the -1 can only mean full.
            s.password.clear();
            ASSERT_TRUE(qe_np_write_lan_state(s));
            EXPECT_EQ(-1, qe_np_join(nullptr, id.c_str(), nullptr, nullptr)) << "full";
            EXPECT_EQ(0, host.joins()) << "a local guest never sends JOIN";
            std::filesystem::remove(qe_np_lan_file());
        }

        // The guest's bind text: a buffer naming no port becomes 0.0.0.0:7778.
        const char *binds[] = {"0.0.0.0:0", "", "0.0.0.0", "host:", "host:x"};
        for (const char *b : binds) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s", b);
            // An id without the "lan:" prefix takes the online way, which cannot succeed here. The
            // result is ignored, as only the rewritten buffer matters.
            qe_np_join(nullptr, "L1", nullptr, buf);
            EXPECT_STREQ("0.0.0.0:7778", buf) << "'" << b << "'";
        }
        char kept[64] = "10.0.0.2:9000";
        qe_np_join(nullptr, "L1", nullptr, kept);
        EXPECT_STREQ("10.0.0.2:9000", kept);
    });
}

TEST_F(LauncherRoomsTest, JoiningOverUdpAndThroughTheFileSeatsTheGuest) {
    in_ns([&] {
        psx_lobby_set_display_name("Guest");
        {
            // The 3 is the seat count, and the pairs of id and name follow seat by seat, the third
            // pair being empty. The guest finds its own id in the second pair, hence seat 1, two
            // members and three seats.
            FakeHost host("NIVQ3 UPDATE\n3\n0\n0\n1\nhost-id\nHost\n$ID\nGuest\n\n\n");
            ASSERT_EQ(0, qe_np_join(nullptr, ("lan:" + host.endpoint()).c_str(), nullptr, nullptr));
            EXPECT_TRUE(g_lnch_joined_lan && g_lnch_remote_lan && !g_lnch_hosting_lan);
            EXPECT_EQ(1, g_lnch_lan_my_slot);
            EXPECT_EQ(host.endpoint(), g_lnch_lan_endpoint);
            EXPECT_EQ(2, qe_np_member_count(nullptr));
            EXPECT_EQ(3, qe_np_lobby_max_slots(nullptr));
            qe_np_leave(nullptr);
            EXPECT_FALSE(g_lnch_joined_lan || g_lnch_remote_lan);
            EXPECT_EQ(-1, g_lnch_lan_my_slot);
        }
        {
            FakeHost host("");
            QeLanLobbyState s;
            // The file names the very endpoint being joined, which makes this a local guest: it
            // writes itself into the first empty seat, and g_lnch_remote_lan stays false.
            s.host_endpoint = host.endpoint();
            s.max_slots = 2;
            s.slot_names[0] = "Host";
            s.slot_ids[0] = "host-id";
            ASSERT_TRUE(qe_np_write_lan_state(s));
            ASSERT_EQ(0, qe_np_join(nullptr, ("lan:" + host.endpoint()).c_str(), nullptr, nullptr));
            EXPECT_TRUE(g_lnch_joined_lan && !g_lnch_remote_lan);
            EXPECT_EQ(1, g_lnch_lan_my_slot);
            EXPECT_EQ("Guest", file_state().slot_names[1]);
            qe_np_leave(nullptr);
            EXPECT_TRUE(file_state().slot_names[1].empty()) << "a local guest unseats itself";
        }
    });
}

TEST_F(LauncherRoomsTest, LeavingAHostedLobbyKicksEveryKnownGuestOnce) {
    in_ns([&] {
        g_lnch_game_players = 4;
        ASSERT_EQ(0, qe_np_create(nullptr, "Room", nullptr, "pw", nullptr, 1, 4));
        EXPECT_EQ(qe_np_lan_password_digest("pw"), file_state().password);
        HeldPort guest_a(0), guest_b(0);
        timeval tv{0, 200000};
        // The timeout is what ends the receive loop below; 200 ms without a datagram counts as
        // nothing more to come.
        for (const HeldPort *g : {&guest_a, &guest_b}) setsockopt(g->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const HeldPort *guests[] = {&guest_a, &guest_b};
        for (int k = 0; k < 2; k++) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(uint16_t(guests[k]->port));
            // Seat 0 is the host's, so the two guests go to 1 and 2. Neither is seated in the
            // state file, which shows that the kick goes by the known addresses alone.
            g_lnch_lan_peers[k + 1] = to;
            g_lnch_lan_peer_ok[k + 1] = 1;
        }
        qe_np_leave(nullptr);
        EXPECT_FALSE(lan_file());
        EXPECT_FALSE(g_lnch_hosting_lan);
        EXPECT_TRUE(g_lnch_lan_endpoint.empty());
        for (const HeldPort *g : guests) {
            std::string got;
            char buf[64];
            // Reads until nothing more arrives, because a single recv would not notice a second
            // KICK.
            for (ssize_t n; (n = recv(g->fd, buf, sizeof buf, 0)) > 0;) got += std::string(buf, size_t(n)) + ";";
            EXPECT_EQ("NIVQ1 KICK\n;", got);
        }
        EXPECT_TRUE(HeldPort(7777).held()) << "the lobby socket is closed";
    });
}

}  // namespace
