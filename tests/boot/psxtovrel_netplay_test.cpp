// Netplay matches of real psxtovrel processes on loopback: two players, and
// four through the host's hub, play the demo in delay-sync with the link
// simulator's latency and loss and seeded pads, and end with the same
// machine (the rollback matches are rollback_match_test.cpp); a fault on one
// side is found by the frame commits, and repaired in rollback; a peer killed
// mid-match ends the other by the liveness rule.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/boot/netplay_match.h"

namespace psx_test {
namespace {

class NetplayMatchTest : public NetplayMatch {};

const std::vector<std::string> kLossyLink = {"VLOX_SIM_LATENCY_MS=30", "VLOX_SIM_JITTER_MS=10", "VLOX_SIM_LOSS_PCT=5",
                                             "PSX_NET_DELAY=6", "PSX_TEST_NET_STOP_TICK=600"};

TEST_F(NetplayMatchTest, TwoPlayersOnALossyLinkEndWithTheSameMachine) {
    const std::vector<std::string> lines = play(2, kLossyLink);
    ASSERT_EQ(2u, lines.size());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("psxtovrel: test netplay stop tick 600 ram=[0-9a-f]{8} "
                                                      "vram=[0-9a-f]{8} spu_ram=[0-9a-f]{8} core=[0-9a-f]{8}\n")))
        << lines[0];
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_NE(std::string::npos, players_[1].output().find("psxtovrel: netplay guest sandbox -> "));
    for (const Player &p : players_) {
        EXPECT_NE(std::string::npos, p.output().find("psxtovrel: rb live dig local sim=576 "));
        EXPECT_EQ(std::string::npos, p.output().find("FIRST CORE DIVERGE")) << "the frame commits agree";
    }
}

TEST_F(NetplayMatchTest, AFaultOnOneSideIsFoundByTheFrameCommits) {
    const std::vector<std::string> lines = play(2, {"PSX_TEST_NET_STOP_TICK=300"}, {"PSX_TEST_NET_FAULT_TICK=200"});
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(lines[0], lines[1]) << "the machines differ, and the stop lines say so";
    EXPECT_NE(std::string::npos, players_[1].output().find("psxtovrel: test netplay fault at tick 200 "));
    for (const Player &p : players_)
        EXPECT_NE(std::string::npos, p.output().find("psxtovrel: rb FIRST CORE DIVERGE sim=200 ")) << p.output();
}

std::vector<std::string> rollback_link(int latency_ms, int stop_tick) {
    return {"PSX_NET_MODE=rollback", "VLOX_SIM_LATENCY_MS=" + std::to_string(latency_ms), "VLOX_SIM_JITTER_MS=20",
            "VLOX_SIM_LOSS_PCT=5", "PSX_TEST_NET_STOP_TICK=" + std::to_string(stop_tick)};
}

// The lines of a player's log that say its rollback match did not end
// settled at `tick` with the peer's machine: a DESYNC or unsettled stop line,
// or the match ending before its stop. (A fork the host's recovery healed is
// named as healed, beside equal machines.)
std::string stop_complaints(const std::string &out, int tick) {
    const std::string stop = "psxtovrel: test netplay stop tick " + std::to_string(tick);
    const std::string desync = "psxtovrel: test netplay DESYNC at stop tick " + std::to_string(tick);
    std::string found;
    for (size_t at = 0, end = 0; at < out.size(); at = end + 1) {
        end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        if (line.rfind(desync, 0) == 0 || line.rfind(stop + " not settled", 0) == 0 ||
            line.rfind("psxtovrel: netplay ended (", 0) == 0)
            found += line + "\n";
    }
    return found;
}

// A fault flipped on the guest at tick 300 is found by the frame commits on
// both sides at that tick, and the host's fork recovery repairs it: its
// snapshot travels to the guest, and the machines end equal.
TEST_F(NetplayMatchTest, AFaultInARollbackMatchIsRepaired) {
    const std::vector<std::string> lines = play(2, rollback_link(40, 900), {"PSX_TEST_NET_FAULT_TICK=300"});
    ASSERT_EQ(2u, lines.size());
    const std::string host = players_[0].output(), guest = players_[1].output();
    EXPECT_NE(std::string::npos, guest.find("psxtovrel: test netplay fault at tick 300 "));
    for (const std::string &out : {host, guest})
        EXPECT_NE(std::string::npos, out.find("psxtovrel: rb FIRST CORE DIVERGE sim=300 "))
            << "the frame commits found it";
    EXPECT_NE(std::string::npos, host.find("psxtovrel: rb hc-fork recovery begin t=300 ")) << host;
    EXPECT_EQ(lines[0], lines[1]) << "the recovery brought the machines back together";
    EXPECT_NE(std::string::npos,
              host.find("psxtovrel: test netplay stop tick 900: the fork at sim=300 was healed (machines equal at the "
                        "stop)"))
        << host.substr(host.size() > 3000 ? host.size() - 3000 : 0);
    for (const std::string &out : {host, guest}) EXPECT_EQ("", stop_complaints(out, 900));
}

// A rollback match whose peer never reaches the stop (its own stop lies
// later, and it ends by its admit stall once the host stops sending) does
// not hang at the stop: the host says why it did not settle and still stops.
TEST_F(NetplayMatchTest, ARollbackStopWhosePeerNeverArrivesEndsWithAClearLine) {
    const std::vector<std::string> lines =
        play(2, {"PSX_NET_MODE=rollback", "PSX_TEST_NET_STOP_TICK=120"}, {"PSX_TEST_NET_STOP_TICK=100000"});
    ASSERT_EQ(2u, lines.size());
    const std::string host = players_[0].output();
    EXPECT_EQ(0u, lines[0].rfind("psxtovrel: test netplay stop tick 120 ram=", 0)) << lines[0];
    EXPECT_TRUE(host.find("psxtovrel: test netplay stop tick 120: the peer is gone") != std::string::npos ||
                host.find("psxtovrel: test netplay stop tick 120 not settled") != std::string::npos)
        << host.substr(host.size() > 3000 ? host.size() - 3000 : 0);
    EXPECT_NE(std::string::npos, players_[1].output().find("psxtovrel: netplay ended (")) << "the guest never stopped";
}

// Every regular file under `dir` outside its "netplay" sandbox folder, with its bytes.
std::map<std::string, std::vector<uint8_t>> files_outside_sandbox(const std::filesystem::path &dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    if (!std::filesystem::exists(dir)) return files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string rel = std::filesystem::relative(e.path(), dir).string();
        if (e.is_regular_file() && rel.rfind("netplay", 0) != 0) files[rel] = read_file(e.path());
    }
    return files;
}

TEST_F(NetplayMatchTest, AHostSynchronisedSaveAndLoadEndWithTheSameMachineAndASandboxedGuest) {
    std::vector<uint8_t> card(131072);
    for (size_t i = 0; i < card.size(); i++) card[i] = uint8_t(i * 5 + 1);
    std::filesystem::create_directories(dir() / "player1" / "state");
    write_file(dir() / "player1" / "state" / "card1.mcd", card);
    const auto guest_files = files_outside_sandbox(dir() / "player1" / "state");
    program_ = PSX_PROBE_PROGRAM;
    host_extra_ = {"PSX_TEST_SAVE_VBLANK=300", "PSX_TEST_LOAD_VBLANK=500"};
    // The load starts the session's ticks again at 0: the stop comes 600 ticks after it.
    const std::vector<std::string> lines = play(2, {"PSX_NET_DELAY=4", "PSX_TEST_NET_STOP_TICK=600"});
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(lines[0], lines[1]);
    const std::string host = players_[0].output(), guest = players_[1].output();
    EXPECT_NE(std::string::npos, host.find("psxtovrel: netplay save slot=0 \u2014 coordinating local writes")) << host;
    EXPECT_NE(std::string::npos, guest.find("psxtovrel: netplay guest save slot=0 \u2014 armed target sim=")) << guest;
    EXPECT_NE(std::string::npos, host.find("psxtovrel: netplay load slot=0 \u2014 peer ready, resuming lockstep"))
        << host;
    EXPECT_NE(std::string::npos, guest.find("psxtovrel: netplay load slot=0 \u2014 peer ready, resuming lockstep"))
        << guest;
    const auto after = files_outside_sandbox(dir() / "player1" / "state");
    for (const auto &[name, bytes] : guest_files) {
        ASSERT_TRUE(after.count(name)) << name;
        EXPECT_EQ(bytes, after.at(name)) << name << ": the guest's own file is untouched";
    }
    for (const auto &entry : after)
        EXPECT_EQ(std::string::npos, entry.first.find("_slot")) << entry.first << ": a slot outside the sandbox";
    bool slot_in_sandbox = false;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir() / "player1" / "state" / "netplay"))
        slot_in_sandbox = slot_in_sandbox || e.path().filename().string().find("_slot00.pst") != std::string::npos;
    EXPECT_TRUE(slot_in_sandbox) << "the match's slot lives in the guest's sandbox";
}

TEST_F(NetplayMatchTest, AGuestWhoseCardsDifferPlaysWithTheHostsCards) {
    std::vector<uint8_t> card(131072);
    for (size_t i = 0; i < card.size(); i++) card[i] = uint8_t(i * 7 + 3);
    std::filesystem::create_directories(dir() / "player0" / "state");
    write_file(dir() / "player0" / "state" / "card1.mcd", card);
    const std::vector<std::string> lines = play(2, {"PSX_TEST_NET_STOP_TICK=60"});
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(card, read_file(dir() / "player1" / "state" / "netplay" / "card1.mcd")) << "in the guest's sandbox";
    EXPECT_EQ(card, read_file(dir() / "player0" / "state" / "card1.mcd")) << "the host's card is its own";
    EXPECT_NE(card, read_file(dir() / "player1" / "state" / "card1.mcd")) << "the guest's own card is untouched";
}

// Three players: one guest's card equals the host's, the other has none; the
// host's cards reach both guests' sandboxes (the one that matched takes the
// same bytes again) and the match plays on them.
TEST_F(NetplayMatchTest, ThreePlayersPlayWithTheHostsCardsWhenOneGuestsDiffer) {
    std::vector<uint8_t> card(131072);
    for (size_t i = 0; i < card.size(); i++) card[i] = uint8_t(i * 11 + 5);
    for (const char *p : {"player0", "player1"}) {
        std::filesystem::create_directories(dir() / p / "state");
        write_file(dir() / p / "state" / "card1.mcd", card);
    }
    const std::vector<std::string> lines = play(3, {"PSX_TEST_NET_STOP_TICK=60"});
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(lines[0], lines[2]);
    for (const char *p : {"player1", "player2"})
        EXPECT_EQ(card, read_file(dir() / p / "state" / "netplay" / "card1.mcd")) << p << ": in its sandbox";
    const std::filesystem::path own = dir() / "player2" / "state" / "card1.mcd";
    if (std::filesystem::exists(own)) {
        EXPECT_NE(card, read_file(own)) << "its own card is not the match's";
    }
    EXPECT_EQ(card, read_file(dir() / "player1" / "state" / "card1.mcd"));
}

TEST_F(NetplayMatchTest, FourPlayersThroughTheHostsHubEndWithTheSameMachine) {
    const std::vector<std::string> lines = play(4, kLossyLink);
    ASSERT_EQ(4u, lines.size());
    for (int k = 1; k < 4; k++) EXPECT_EQ(lines[0], lines[size_t(k)]) << k;
    EXPECT_NE(std::string::npos, lines[0].find("stop tick 600 "));
}

TEST_F(NetplayMatchTest, APeerKilledMidMatchEndsTheOtherByTheLivenessRule) {
    const uint16_t port = free_port();
    const std::vector<std::string> env = {"PSX_TEST_NET_PADS=5", "PSX_FPS_TELEMETRY=1"};
    Player &host = start_player(0, 2, port, env);
    Player &guest = start_player(1, 2, port, env);
    // Past the start (no liveness before tick 48): the host's rate line counts frames.
    const auto deadline = Clock::now() + kMatchTimeout;
    const std::regex frames("frames: ([0-9]+)");
    for (bool far = false; !far && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string out = host.output();
        for (std::sregex_iterator i(out.begin(), out.end(), frames), end; i != end; ++i)
            far = far || std::stoi((*i)[1].str()) >= 120;
    }
    kill(guest.pid, SIGKILL);
    waitpid(guest.pid, nullptr, 0);
    guest.pid = -1;
    finish(host, Clock::now() + std::chrono::seconds(15));
    const std::string out = host.output();
    EXPECT_EQ(0, host.code) << out;
    EXPECT_NE(std::string::npos, out.find("psxtovrel: netplay ended (netplay_peer_disconnect)\n")) << out;
}

// Ctrl-C while the host waits for a guest that never comes ends the process
// at once with the signal's exit code, not at the 90 s link stall.
TEST_F(NetplayMatchTest, AStopSignalEndsAHostThatWaitsForItsPeer) {
    Player &host = start_player(0, 2, free_port(), {});
    const auto deadline = Clock::now() + kMatchTimeout;
    while (host.output().find("netplay waiting for peer START") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the barrier's passes
    const auto sent = Clock::now();
    kill(host.pid, SIGINT);
    finish(host, sent + std::chrono::seconds(30));
    const std::string out = host.output();
    EXPECT_EQ(128 + SIGINT, host.code) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    EXPECT_NE(std::string::npos, out.find("psxtovrel: netplay ended (stop signal)")) << out;
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(20));
}

}  // namespace
}  // namespace psx_test
