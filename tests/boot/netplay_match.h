#pragma once
// Matches of real psxtovrel processes on loopback: each player in its own
// folder with its own log, seat 0 the host on a free port, the others
// joining it; waits for all and takes every player's stop line.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/boot/program_fixture.h"
#include "tests/support/demo_game.h"
#include "tests/support/free_port.h"

namespace psx_test {

using Clock = std::chrono::steady_clock;

// The stop line of a player's log (the one with the digests).
inline std::string stop_line(const std::string &out) {
    for (size_t at = out.find("psxtovrel: test netplay stop tick "); at != std::string::npos;
         at = out.find("psxtovrel: test netplay stop tick ", at + 1)) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        if (line.find(" ram=") != std::string::npos) return line;
    }
    return "(no stop line)\n";
}

// Generous: CI runs the processes of a match on two cores.
constexpr auto kMatchTimeout = std::chrono::seconds(180);

// One psxtovrel process of a match, in its own folder, its output in out.txt.
struct Player {
    pid_t pid = -1;
    std::filesystem::path dir;
    int code = -1;

    std::string output() const {
        return std::filesystem::exists(dir / "out.txt") ? read_text(dir / "out.txt") : std::string();
    }
};

// A loopback UDP port free at the time of asking.
inline uint16_t free_port() { return free_loopback_port(SOCK_DGRAM); }

class NetplayMatch : public DemoProgramTest {
protected:
    void SetUp() override {
        DemoProgramTest::SetUp();
        if (IsSkipped()) return;
        players_.reserve(4);  // players are held by reference while more start
    }
    void TearDown() override {
        stop_freezes();
        for (Player &p : players_)
            if (p.pid > 0) {
                kill(p.pid, SIGKILL);
                waitpid(p.pid, nullptr, 0);
            }
        ProgramTest::TearDown();
    }

    // Starts seat `seat` of `seats` with `env` ("NAME=value" each).
    Player &start_player(int seat, int seats, uint16_t host_port, std::vector<std::string> env) {
        Player p;
        p.dir = dir() / ("player" + std::to_string(seat));
        std::filesystem::create_directories(p.dir);
        const std::string bind = "127.0.0.1:" + std::to_string(seat == 0 ? host_port : 0);
        const std::string peer = seat == 0 ? "" : "127.0.0.1:" + std::to_string(host_port);
        std::vector<std::string> args = {program_copy(program_, p.dir / "bin"),
                                         "--headless",
                                         "--memcard-dir",
                                         (p.dir / "state").string(),
                                         "--game",
                                         demo_game_file("game.toml"),
                                         "--netplay",
                                         "--net-slot",
                                         std::to_string(seat),
                                         "--net-bind",
                                         bind};
        if (!peer.empty()) args.insert(args.end(), {"--net-peer", peer});
        env.push_back("PSX_NET_SLOTS=" + std::to_string(seats));
        std::fflush(nullptr);
        p.pid = fork();
        if (p.pid == 0) {
            if (chdir(p.dir.c_str()) != 0) _exit(126);
            const int fd = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            for (std::string &e : env) putenv(e.data());
            std::vector<char *> argv;
            for (std::string &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        players_.push_back(p);
        return players_.back();
    }

    // Waits for a player; one still running at the deadline is killed.
    static void finish(Player &p, Clock::time_point deadline) {
        int status = 0;
        while (waitpid(p.pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(p.pid, SIGKILL);
                waitpid(p.pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        p.pid = -1;
        p.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Stops the last player's process for 0.1 to 1.2 s every 1 to 3 s (its
    // first stop 4 s in, in the intro movie), with a seeded random length,
    // until the match ends.
    void freeze_last_player(uint32_t seed) {
        const pid_t pid = players_.back().pid;
        freezing_ = true;
        freezer_ = std::thread([this, pid, seed] {
            std::mt19937 rng(seed);
            // Waits by the clock, not by counting short sleeps: on a busy
            // machine each sleep overruns, and a stop meant for 1.2 s lasted
            // past the peer's 1.5 s liveness limit.
            const auto sleep_ms = [this](int ms) {
                const auto until = Clock::now() + std::chrono::milliseconds(ms);
                while (freezing_ && Clock::now() < until)
                    std::this_thread::sleep_for(
                        std::min<Clock::duration>(std::chrono::milliseconds(10), until - Clock::now()));
            };
            sleep_ms(4000);
            while (freezing_) {
                sleep_ms(1000 + int(rng() % 2001));
                if (!freezing_ || kill(pid, SIGSTOP) != 0) break;
                sleep_ms(100 + int(rng() % 1101));
                kill(pid, SIGCONT);
            }
            kill(pid, SIGCONT);
        });
    }
    void stop_freezes() {
        freezing_ = false;
        if (freezer_.joinable()) freezer_.join();
    }

    // Plays a match of `seats` players to the stop tick; every player's stop
    // line. With `freeze`, the last player is stopped now and then.
    std::vector<std::string> play(int seats, const std::vector<std::string> &env,
                                  const std::vector<std::string> &guest_extra = {}, int seed = 1000,
                                  bool freeze = false) {
        const uint16_t port = free_port();
        for (int k = 0; k < seats; k++) {
            std::vector<std::string> e = env;
            e.push_back("PSX_TEST_NET_PADS=" + std::to_string(seed + 17 * k));
            if (k == 1) e.insert(e.end(), guest_extra.begin(), guest_extra.end());
            if (k == 0) e.insert(e.end(), host_extra_.begin(), host_extra_.end());
            start_player(k, seats, port, e);
        }
        if (freeze) freeze_last_player(uint32_t(seed));
        const auto deadline = Clock::now() + kMatchTimeout;
        std::vector<std::string> lines;
        for (size_t i = 0; i < players_.size(); i++) {
            Player &p = players_[i];
            if (i + 1 == players_.size()) stop_freezes();
            finish(p, deadline);
            const std::string out = p.output();
            EXPECT_EQ(0, p.code) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
            // With PSX_SNAP_DELTA_VERIFY or PSX_NET_VRAM_DIRTY_VERIFY set, a snapshot
            // that missed a change says so (and is mended by a full copy).
            const size_t verify = out.find("VERIFY FAIL");
            EXPECT_EQ(std::string::npos, verify) << out.substr(verify == std::string::npos ? 0 : verify, 300);
            // A plain search: a regular expression over a long log took the
            // memory of the machine once.
            lines.push_back(stop_line(out));
            // A match that ended without its stop line says why in its last lines.
            if (lines.back() == "(no stop line)\n")
                std::printf("%s ended without a stop line; its last lines:\n%s\n", p.dir.filename().c_str(),
                            out.substr(out.size() > 3000 ? out.size() - 3000 : 0).c_str());
        }
        return lines;
    }

    std::vector<Player> players_;
    std::string program_ = PSX_PROBE_PROGRAM;
    std::vector<std::string> host_extra_;
    std::thread freezer_;
    std::atomic<bool> freezing_{false};
};

// Each tick's last "rb live dig local" core digest in a player's log (a
// tick replayed logs its line again).
inline std::map<uint32_t, std::string> live_digests(const std::string &out) {
    static const std::string kLine = "psxtovrel: rb live dig local sim=";
    std::map<uint32_t, std::string> digests;
    for (size_t at = out.find(kLine); at != std::string::npos; at = out.find(kLine, at + 1)) {
        const size_t core = out.find(" core=", at);
        if (core == std::string::npos) break;
        digests[uint32_t(std::stoul(out.substr(at + kLine.size())))] = out.substr(core + 6, 8);
    }
    return digests;
}

// Lines of a player's log that contain `text`.
inline size_t count_lines(const std::string &out, const std::string &text) {
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) n++;
    return n;
}

}  // namespace psx_test
