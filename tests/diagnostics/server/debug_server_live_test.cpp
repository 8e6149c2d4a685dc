// The debug server over real loopback sockets, in this process: a stub
// emulation thread polls (or does not), clients connect as a debugger would.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "diagnostics/server/debug_commands.h"
#include "diagnostics/server/debug_peer.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "tests/support/reserved_port.h"

namespace {

// Runs the server on a loopback port and sends it requests as a client would. request() opens one
// connection for each call, sends its bytes and reads until the server closes, so the closing
// marks the end of an answer. An I/O thread answers a quoted "ping" by itself; other commands wait
// until some thread calls debug_server_poll, which the fixture starts only when a test asks for
// it. Two borrowed table rows supply a slow and a large answer. The last tests need no running
// server: they check the peer lookup and the state while it is down.
int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes (or `timeout_ms` passes).
std::string read_all(int fd, int timeout_ms = 5000) {
    std::string out;
    char buf[65536];
    // A steady clock keeps the deadline right when the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 50 ms, so the deadline is looked at again even if nothing arrives.
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t k = recv(fd, buf, sizeof buf, 0);
        // Zero means the peer closed its end and a negative result means an error such as a reset.
        // Both end the reading, and what came before is still returned.
        if (k <= 0) break;
        out.append(buf, (size_t)k);
    }
    return out;
}

std::string request(int port, const std::string &bytes, bool close_write = false) {
    int fd = connect_to(port);
    // A marker text, since an empty string is what several tests expect from a server that
    // accepted the connection and closed it without an answer.
    if (fd < 0) return "(no connection)";
    // Without MSG_NOSIGNAL, sending to a connection the server has already closed would raise
    // SIGPIPE and end the whole test process.
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Closes the sending direction only: the server sees the end of the input while this side can
    // still receive.
    if (close_write) shutdown(fd, SHUT_WR);
    std::string out = read_all(fd);
    close(fd);
    return out;
}

// Atomic because the test thread sets it while the handler reads it on the polling thread.
std::atomic<int> s_slow_ms{0};
void slow_handler(int32_t id, const char *) {
    std::this_thread::sleep_for(std::chrono::milliseconds(s_slow_ms.load()));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slow\":true}", id);
}
// Sends 100,000 characters, more than 64 KiB, so the answer cannot pass in one buffer of that
// size.
void big_handler(int32_t id, const char *) {
    std::string fill(100000, 'x');
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"fill\":\"%s\"}", id, fill.c_str());
}

// Gives each test a freshly started server and two rows with test handlers, and puts back the
// shared settings afterwards. Polling is off until a test calls start_polling.
class DebugServerLive : public ::testing::Test {
protected:
    void SetUp() override {
        // The port stays held until the server listens on it: nobody else can take it first.
        psx_test::ReservedLoopbackPort held;
        ASSERT_NE(0, held.port());
        port_ = held.port();
        debug_server_init(port_);
        int32_t listening = 0, port = 0;
        debug_server_get_status(&listening, &port, nullptr);
        ASSERT_EQ(1, listening);
        ASSERT_EQ(port_, port);
        debug_server_register("synth_recurse", slow_handler);  // rows borrowed for the test
        debug_server_register("vk_perf", big_handler);
    }
    // The polling thread is joined first, so it is not inside debug_server_poll while the server
    // shuts down or the rows change. The response wait, the user lookup and the two handlers
    // outlive the server, so they are set back for the tests that follow.
    void TearDown() override {
        stop_polling();
        debug_server_shutdown();
        debug_server_set_response_wait(1000, 30);
        debug_peer_set_uid_lookup(nullptr);
        debug_server_register("synth_recurse", saved_synth_);
        debug_server_register("vk_perf", saved_vk_);
    }
    void start_polling() {
        polling_ = true;
        poller_ = std::thread([this] {
            while (polling_) {
                debug_server_poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // Does nothing harmful when polling was never started: the thread is joined only if it runs.
    // TearDown relies on this for the tests that leave the emulation silent.
    void stop_polling() {
        polling_ = false;
        if (poller_.joinable()) poller_.join();
    }
    int port_ = 0;
    std::atomic<bool> polling_{false};
    std::thread poller_;
    // These initialisers run when the fixture object is built, before SetUp replaces the two rows,
    // so they hold the real handlers.
    DebugCommandHandler saved_synth_ = debug_server_find("synth_recurse")->handler;
    DebugCommandHandler saved_vk_ = debug_server_find("vk_perf")->handler;
};

// The id is 0 because the requests carry none, and io_thread tells this answer apart from the one
// the ping handler gives on the polling thread.
const char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";

// start_polling is left out on purpose: an answer that needed the emulation thread could not
// arrive here.
TEST_F(DebugServerLive, PingIsAnsweredWhileTheEmulationNeverPolls) {
    EXPECT_EQ(kPong, request(port_, "{\"cmd\":\"ping\"}\n"));
    EXPECT_EQ(kPong, request(port_, "{\"cmd\":\"frame\",\"note\":\"ping\"}\r\n")) << "\"ping\" anywhere in the line";
}

TEST_F(DebugServerLive, CommandsRunOnThePollingThread) {
    start_polling();
    EXPECT_EQ("{\"id\":7,\"ok\":false,\"error\":\"unknown command\"}\n",
              request(port_, "{\"id\":7,\"cmd\":\"nope\"}\n"));
    // The I/O thread looks for the word with its quotes. A bare ping has none, so it goes to the
    // polling thread and gets the handler's longer answer.
    EXPECT_NE(request(port_, "ping\n").find("\"dispatch_miss_total\""), std::string::npos)
        << "a bare ping reaches the handler";
    EXPECT_EQ("", request(port_, "{\"cmd\":\"frame\"", true)) << "closed before a line ended: no answer";
    // The 15 characters of the command are followed by blanks up to 8,191 bytes, without a
    // newline. The length alone has to complete the request.
    std::string line(8191, ' ');
    line.replace(0, 15, "{\"cmd\":\"frame\"}");
    EXPECT_NE(request(port_, line).find("\"frame\":"), std::string::npos) << "8,191 bytes make a request";
    const std::string big = request(port_, "{\"cmd\":\"vk_perf\",\"id\":3}\n");
    // The 29 bytes around the fill are 26 up to its opening quote, 2 for the closing quote and
    // brace, and 1 for the newline.
    EXPECT_EQ(100000u + 29, big.size()) << "a response over 64 KiB arrives whole";
}

TEST_F(DebugServerLive, AGivenUpRequestNeverAnswersTheNextOne) {
    // A short wait makes the first request give up quickly, as nobody polls yet.
    debug_server_set_response_wait(50, 2);
    EXPECT_EQ("{\"ok\":false,\"err\":\"emu busy or frozen\"}\n", request(port_, "{\"cmd\":\"frame\",\"id\":1}\n"));
    // 400 ms is longer than the shortened wait, so the client of request 2 is told the emulation
    // is busy while its handler still sleeps.
    s_slow_ms = 400;
    start_polling();
    // The slow request outlives its client's wait; the next request must get its own answer.
    EXPECT_EQ("{\"ok\":false,\"err\":\"emu busy or frozen\"}\n",
              request(port_, "{\"cmd\":\"synth_recurse\",\"id\":2}\n"));
    // The next request may have to sit out the rest of that sleep, so it gets a longer wait.
    debug_server_set_response_wait(1000, 5);
    // The first 26 characters end just before the frame number, which varies. Id 3 in them shows
    // that the late answer to request 2 did not go to this client.
    EXPECT_EQ("{\"id\":3,\"ok\":true,\"frame\":", request(port_, "{\"cmd\":\"frame\",\"id\":3}\n").substr(0, 26));
    s_slow_ms = 0;
}

TEST_F(DebugServerLive, AnotherUsersClientIsClosedWithoutAnAnswer) {
    start_polling();
    // The lookup succeeds but names a user id one above our own, so the refusal comes from the
    // comparison and not from a failed lookup. Even a ping, which needs no emulation thread, gets
    // nothing.
    debug_peer_set_uid_lookup([](const DebugPeer &, uint32_t *uid) {
        *uid = (uint32_t)geteuid() + 1;
        return true;
    });
    EXPECT_EQ("", request(port_, "{\"cmd\":\"ping\"}\n"));
    debug_peer_set_uid_lookup(nullptr);
    EXPECT_EQ(kPong, request(port_, "{\"cmd\":\"ping\"}\n")) << "our own user, as the kernel tells";
}

TEST_F(DebugServerLive, ARealSecondUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch a child process to another user (nobody)";
    start_polling();
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The group goes first, because a process that has given up root may no longer change it.
        // If either switch fails, exit code 3 makes the parent's status check fail, so the request
        // is not judged under the wrong user.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        std::string got = request(port_, "{\"cmd\":\"ping\"}\n");
        write(fds[1], got.data(), got.size());
        _exit(0);
    }
    close(fds[1]);
    std::string got = read_all(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ("", got);
}

// A client that sends half a line and waits is closed after 2 s without an
// answer; a ping beside it is answered within that time.
TEST_F(DebugServerLive, AHalfSentLineIsClosedAfterTwoSeconds) {
    const auto start = std::chrono::steady_clock::now();
    int half = connect_to(port_);
    ASSERT_GE(half, 0);
    send(half, "{\"cmd\":\"pi", 10, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server reads the half line first
    EXPECT_EQ(kPong, request(port_, "{\"cmd\":\"ping\"}\n"));
    const auto ping_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The ping is held up by the half line ahead of it, so it takes about the 2 s of that wait.
    // The lower bound leaves 100 ms of slack and the upper one allows for a slow machine.
    EXPECT_GE(ping_ms, 1900);
    EXPECT_LT(ping_ms, 4000);
    EXPECT_EQ("", read_all(half, 1000)) << "closed without an answer";
    char byte;
    // read_all also returns empty text on a timeout, so it cannot prove the closing. Here 0 means
    // closed, while a connection still open would give -1 at once.
    EXPECT_EQ(0, recv(half, &byte, 1, MSG_DONTWAIT)) << "the server closed the connection";
    close(half);
}

// Five clients leave in the middle of a line and one before its 100,000-character answer is
// written. The last request shows that the server still accepts and answers after both kinds.
TEST_F(DebugServerLive, AClientClosingEarlyLeavesTheServerUp) {
    start_polling();
    for (int i = 0; i < 5; i++) {
        int fd = connect_to(port_);
        send(fd, "{\"cmd\":", 7, MSG_NOSIGNAL);
        close(fd);
    }
    int fd = connect_to(port_);
    send(fd, "{\"cmd\":\"vk_perf\"}\n", 18, MSG_NOSIGNAL);
    close(fd);  // gone before the answer
    EXPECT_NE(request(port_, "{\"cmd\":\"frame\",\"id\":9}\n").find("{\"id\":9,\"ok\":true"), std::string::npos);
}

TEST(DebugPeerLookup, TheKernelNamesTheOwnerOfALoopbackPeer) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, (sockaddr *)&a, sizeof a));
    // The kernel completes connections from the backlog, so the client can connect although nobody
    // calls accept.
    ASSERT_EQ(0, listen(listener, 1));
    socklen_t len = sizeof a;
    // The socket was bound to port 0, which lets the kernel choose a free one; this call reads
    // back which.
    getsockname(listener, (sockaddr *)&a, &len);
    int client = connect_to(ntohs(a.sin_port));
    ASSERT_GE(client, 0);
    sockaddr_in mine{};
    len = sizeof mine;
    getsockname(client, (sockaddr *)&mine, &len);
    // A starting value that differs from the expected user id shows that the lookup really wrote
    // its result.
    uint32_t uid = 12345;
    // A peer is the client's end followed by the server's end. Addresses stay in network byte
    // order, while ports are converted to host order.
    const DebugPeer peer{mine.sin_addr.s_addr, ntohs(mine.sin_port), a.sin_addr.s_addr, ntohs(a.sin_port)};
    EXPECT_TRUE(debug_peer_uid_from_kernel(peer, &uid));
    EXPECT_EQ((uint32_t)geteuid(), uid);
    EXPECT_TRUE(debug_peer_is_our_user(peer));
    // Flipping the lowest bit gives a neighbouring port, and the other end differs too, so no
    // connection matches. A lookup that finds nothing must count as a refusal.
    const DebugPeer nobody{mine.sin_addr.s_addr, (uint16_t)(ntohs(mine.sin_port) ^ 1), a.sin_addr.s_addr, 1};
    EXPECT_FALSE(debug_peer_is_our_user(nobody)) << "no such socket: refused";
    // The client's own address and port, but connected elsewhere: a socket
    // that only shares the peer's end is not the peer.
    const DebugPeer elsewhere{mine.sin_addr.s_addr, ntohs(mine.sin_port), a.sin_addr.s_addr, 1};
    EXPECT_FALSE(debug_peer_is_our_user(elsewhere)) << "the other end differs: refused";
    close(client);
    close(listener);
}

TEST(DebugServerDown, StatusAndPollWhileDown) {
    // Starts at -1, so a 0 afterwards must have been written by the status call.
    int32_t listening = -1, port = -1, err = -1;
    debug_server_get_status(&listening, &port, &err);
    EXPECT_EQ(0, listening);
    EXPECT_EQ(0, debug_server_is_connected());
    EXPECT_EQ(0u, debug_server_get_tcp_drops());
    const uint64_t before = debug_server_poll_calls();
    // Polling without a server is allowed and is still counted, so the emulation loop may call it
    // whether or not the server runs.
    debug_server_poll();
    EXPECT_EQ(before + 1, debug_server_poll_calls());
}

}  // namespace
