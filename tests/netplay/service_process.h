#pragma once
// Outside programs the netplay tests start as services (turnserver, the
// Python stand-ins): started by an argument vector in their own process
// group, standard output read line by line through a pipe, stopped by their
// process id when the test ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

class ServiceProcess {
public:
    ServiceProcess() = default;
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;
    ~ServiceProcess() { stop(); }

    // Starts the program (argv[0] is a full path); false when it cannot start.
    bool start(const std::vector<std::string> &argv) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            pid_ = -1;
            return false;
        }
        out_ = out[0];
        return true;
    }

    // The next line of its standard output, waiting up to timeout_ms; false
    // when none came (or the program ended).
    bool read_line(std::string &line, int timeout_ms = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0 || out_ < 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, int(left)) <= 0) continue;
            char chunk[512];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, size_t(n));
        }
    }

    // Every line written so far, waiting up to timeout_ms for the first.
    std::vector<std::string> lines(int timeout_ms = 100) {
        std::vector<std::string> all;
        std::string line;
        while (read_line(line, all.empty() ? timeout_ms : 20)) all.push_back(line);
        return all;
    }

    bool running() const { return pid_ > 0 && kill(pid_, 0) == 0; }
    pid_t pid() const { return pid_; }

    // Waits for the program to end by itself: its exit code, or -1 when it
    // was still running after timeout_ms (it is then stopped) or died by a
    // signal.
    int wait_exit(int timeout_ms) {
        if (pid_ <= 0) return -1;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                stop();
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // SIGTERM, then SIGKILL after two seconds; only this process's group.
    void stop() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        if (out_ >= 0) close(out_);
        out_ = -1;
        buffer_.clear();
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};
