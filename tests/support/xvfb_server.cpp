/*
 * Runs a private Xvfb as a child process for as long as the object lives. The constructor forks,
 * hands the child the write end of a pipe and reads the display number from the other end. Success
 * fills display_; failure fills error_ instead, but a child that was started stays in pid_, so the
 * destructor still ends and reaps it.
 */
#include "tests/support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace psx_test {

bool XvfbServer::installed() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

XvfbServer::XvfbServer(const std::string &screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "no pipe for Xvfb's display number";
        return;
    }
    const std::string fd_text = std::to_string(fds[1]);
    const char *const argv[] = {"Xvfb",         "-displayfd", fd_text.c_str(), "-screen", "0",
                                screen.c_str(), "-nolisten",  "tcp",           nullptr};
    pid_ = fork();
    if (pid_ == 0) {
        fcntl(fds[1], F_SETFD, 0);  // the one descriptor Xvfb keeps
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies leaves no server behind
        execvp(argv[0], const_cast<char *const *>(argv));
        // _exit skips the exit handlers and stdio buffers the child copied from the test process.
        _exit(127);
    }
    // The parent's copy must go, or read would never see the end of the pipe when Xvfb exits
    // early.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        error_ = "cannot start Xvfb";
        return;
    }
    // Xvfb writes the number and a newline once it listens; the pipe ends
    // without them when it exits first.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        // One deadline covers all reads, so a number arriving in pieces does not restart the 30 s.
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
        char buf[16];
        const ssize_t k = read(fds[0], buf, sizeof buf);
        if (k <= 0) break;
        number.append(buf, size_t(k));
    }
    close(fds[0]);
    const size_t end = number.find('\n');
    if (end == std::string::npos || end == 0) {
        error_ = "Xvfb did not come up: " + (number.empty() ? std::string("no display number") : number);
        return;
    }
    display_ = ":" + number.substr(0, end);
}

XvfbServer::~XvfbServer() {
    // After a failed pipe or fork pid_ is -1, and kill(-1) would signal every process this user
    // may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int waited = 0; waited < 500; waited++) {  // 10 s, then it is killed
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

}  // namespace psx_test
