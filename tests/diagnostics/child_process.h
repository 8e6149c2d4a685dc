#pragma once
// Runs a function in a forked child (in the current folder) and reports how
// the child ended; the diagnostics under test end processes on purpose.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace psx_test {

struct ChildEnd {
    bool exited = false;
    int code = -1;  // exit code when exited
    int signo = 0;  // terminating signal otherwise
};

inline pid_t start_child(const std::function<void()> &body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        exit(0);
    }
    return pid;
}

// Waits up to timeout for the child; a child still running then is killed.
// Generous: every heartbeat tick syncs a file, which a busy disk slows down.
inline ChildEnd wait_child(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ChildEnd end;
    if (WIFEXITED(status)) {
        end.exited = true;
        end.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signo = WTERMSIG(status);
    }
    return end;
}

inline ChildEnd run_child(const std::function<void()> &body) { return wait_child(start_child(body)); }

// Parses a JSON file; a missing or broken file fails the calling test.
inline nlohmann::json read_json(const std::filesystem::path &path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    return nlohmann::json::parse(in, nullptr, false);
}

// The same without failing: discarded while the file is missing or incomplete.
inline nlohmann::json read_json_quiet(const std::filesystem::path &path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

// Freeze dump files in the current folder.
inline std::vector<std::filesystem::path> freeze_dumps() {
    std::vector<std::filesystem::path> out;
    for (auto &e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.push_back(e.path());
    return out;
}

}  // namespace psx_test
