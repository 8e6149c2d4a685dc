// Matches started through the launcher's netplay table, end to end: real
// psxtovrel processes whose launcher is a script (psxtovrel_lobby) create,
// join, agree the session BIOS, start and play the demo with seeded pads to
// a stop line with the machine's digests. A LAN host and a remote guest in
// two network namespaces; a host and a local guest sharing one working
// folder, who then return to the lobby for a rematch from the same table;
// two players through the stand-in online service, whose launch takes the
// service's relay, in rollback. Every process runs inside namespaces the
// test makes, so the default ports are the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/netplay/lobby_service.h"
#include "tests/netplay/netns.h"
#include "tests/netplay/service_process.h"
#include "tests/support/demo_game.h"
#include "tests/support/program_copy.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: CI runs both processes of a match on two cores.
constexpr auto kMatchTimeout = std::chrono::seconds(240);

// One psxtovrel_lobby process in a namespace, started in its folder with
// its output in its own file there.
struct LobbyPlayer {
    ServiceProcess process;
    fs::path out;
    int code = -1;

    void start(const std::string &ns, const fs::path &folder, const std::string &name, const std::string &game,
               const std::vector<std::string> &env) {
        out = folder / (name + ".txt");
        std::vector<std::string> argv = {"/usr/sbin/ip",
                                         "netns",
                                         "exec",
                                         ns,
                                         "/bin/sh",
                                         "-c",
                                         "cd \"$0\" && exec \"$@\" >\"$0/" + name + ".txt\" 2>&1",
                                         folder.string(),
                                         "/usr/bin/env",
                                         "SDL_VIDEODRIVER=offscreen",
                                         "SDL_AUDIODRIVER=dummy"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.insert(argv.end(), {psx_test::program_copy(PSX_LOBBY_PROGRAM, folder / (name + "_bin")), "--headless",
                                 "--launcher", "--memcard-dir", (folder / (name + "_cards")).string(), "--game", game});
        process.start(argv);
    }
    std::string output() const { return fs::exists(out) ? psx_test::read_text(out) : std::string(); }
    std::string tail() const {
        const std::string o = output();
        return o.substr(o.size() > 5000 ? o.size() - 5000 : 0);
    }
    // Every stop line (the ones with the digests), in order.
    std::vector<std::string> stop_lines() const {
        std::vector<std::string> lines;
        const std::string o = output();
        const std::string head = "psxtovrel: test netplay stop tick ";
        for (size_t at = o.find(head); at != std::string::npos; at = o.find(head, at + 1)) {
            const std::string line = o.substr(at, o.find('\n', at) - at);
            if (line.find(" ram=") != std::string::npos) lines.push_back(line);
        }
        return lines;
    }
};

class LauncherLobbyMatchTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        psx_test::TempDirTest::SetUp();
        if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
        const std::string missing = TestNetns::missing_right();
        if (!missing.empty()) GTEST_SKIP() << "skipped: " << missing;
        // The demo's game folder as it ships, a two-player game (a copy, as
        // the launcher's commit may write to its game.toml), its BIOS where
        // the program looks.
        game_ = psx_test::demo_game_copy(dir() / "game");
        ASSERT_NE(std::string::npos, psx_test::read_text(game_).find("\nplayers = 2\n"))
            << "the shipped game.toml offers two players";
    }
    void TearDown() override {
        players_.clear();  // stops any still running
        psx_test::TempDirTest::TearDown();
    }

    // A player's folder with the BIOS the program finds beside itself.
    fs::path folder(const std::string &name) {
        const fs::path f = dir() / name;
        fs::create_directories(f / "bios");
        if (!fs::exists(f / "bios" / "openbios.bin"))
            fs::create_symlink(psx_test::demo_bios(), f / "bios" / "openbios.bin");
        return f;
    }

    LobbyPlayer &start(const std::string &ns, const fs::path &where, const std::string &name,
                       const std::vector<std::string> &env) {
        players_.push_back(std::make_unique<LobbyPlayer>());
        players_.back()->start(ns, where, name, game_, env);
        return *players_.back();
    }

    // Waits for every player; each must end with code 0 and the given
    // number of stop lines, equal between the players. The host's lines.
    std::vector<std::string> finish_match(size_t matches) {
        const auto deadline = Clock::now() + kMatchTimeout;
        for (auto &p : players_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            p->code = p->process.wait_exit(int(std::max<int64_t>(left.count(), 1)));
        }
        std::vector<std::string> first;
        for (size_t i = 0; i < players_.size(); i++) {
            const LobbyPlayer &p = *players_[i];
            EXPECT_EQ(0, p.code) << p.out << ":\n" << p.tail();
            const std::vector<std::string> lines = p.stop_lines();
            EXPECT_EQ(matches, lines.size()) << p.out << ":\n" << p.tail();
            if (i == 0)
                first = lines;
            else
                EXPECT_EQ(first, lines) << "the machines of one match end equal";
        }
        return first;
    }

    std::string game_;
    std::vector<std::unique_ptr<LobbyPlayer>> players_;
    TestNetns netns_;
};

const std::vector<std::string> kDelaySync = {"PSX_TEST_NET_STOP_TICK=300", "LOBBY_ROLLBACK=0", "LOBBY_DELAY=3"};

std::vector<std::string> with(std::vector<std::string> env, const std::vector<std::string> &more) {
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

TEST_F(LauncherLobbyMatchTest, ALanHostAndARemoteGuestInTwoNamespacesPlayTheSameMatch) {
    const std::string host_ns = netns_.add("lanhost"), guest_ns = netns_.add("languest");
    ASSERT_FALSE(host_ns.empty() || guest_ns.empty());
    ASSERT_TRUE(netns_.link(host_ns, "lh0", "10.77.0.1/24", guest_ns, "lg0", "10.77.0.2/24"));
    start(host_ns, folder("host"), "host",
          with(kDelaySync, {"LOBBY_ROLE=host", "LOBBY_KIND=lan", "LOBBY_PASSWORD=pw", "LOBBY_REMOTE_GUESTS=1",
                            "PSX_TEST_NET_PADS=101"}));
    start(guest_ns, folder("guest"), "guest",
          with(kDelaySync, {"LOBBY_ROLE=guest", "LOBBY_KIND=lan", "LOBBY_PASSWORD=pw", "LOBBY_JOIN=lan:10.77.0.1:7777",
                            "PSX_TEST_NET_PADS=202"}));
    const std::vector<std::string> lines = finish_match(1);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("stop tick 300 "));
    const std::string host = players_[0]->output(), guest = players_[1]->output();
    EXPECT_NE(std::string::npos, host.find("psxtovrel: LAN settled session BIOS = openbios")) << players_[0]->tail();
    EXPECT_NE(std::string::npos, host.find("lobby: launch slot=0 bind=0.0.0.0:7777 peer= players=2 mask=3"));
    EXPECT_NE(std::string::npos, guest.find("lobby: launch slot=1 bind=0.0.0.0:0 peer=10.77.0.1:7777 players=2 mask=3"))
        << players_[1]->tail();
    for (const std::string *out : {&host, &guest})
        EXPECT_NE(std::string::npos, out->find("psxtovrel: netplay session BIOS = OpenBIOS (match only"));
}

TEST_F(LauncherLobbyMatchTest, ALocalGuestInTheHostsFolderPlaysAndBothRematchFromTheLobby) {
    const std::string ns = netns_.add("onehost");
    ASSERT_FALSE(ns.empty());
    const fs::path shared = folder("shared");
    // The host binds the default 0.0.0.0:7777; its guest finds the lobby in
    // the shared state file under that any-address.
    start(ns, shared, "host",
          with(kDelaySync, {"LOBBY_ROLE=host", "LOBBY_KIND=lan", "LOBBY_MATCHES=2", "PSX_TEST_NET_PADS=303"}));
    start(ns, shared, "guest",
          with(kDelaySync, {"LOBBY_ROLE=guest", "LOBBY_KIND=lan", "LOBBY_MATCHES=2", "LOBBY_JOIN=lan:0.0.0.0:7777",
                            "PSX_TEST_NET_PADS=404"}));
    const std::vector<std::string> lines = finish_match(2);
    const std::string guest = players_[1]->output();
    EXPECT_NE(std::string::npos, guest.find("peer=127.0.0.1:7777")) << "the any-address becomes loopback";
    for (const auto &player : players_) {
        const LobbyPlayer &p = *player;
        const std::string out = p.output();
        EXPECT_NE(std::string::npos, out.find("lobby: launcher run 2 (return to lobby)")) << p.tail();
        EXPECT_NE(std::string::npos, out.find("psxtovrel: rematch from lobby (netplay=1)")) << p.tail();
    }
    EXPECT_FALSE(fs::exists(shared / "netplay_lan_lobby.txt")) << "the host's exit removes its lobby";
}

TEST_F(LauncherLobbyMatchTest, TwoPlayersMeetThroughTheOnlineServiceAndPlayOverItsRelay) {
    const std::string ns = netns_.add("online");
    ASSERT_FALSE(ns.empty());
    LobbyService service({}, ns, "127.0.0.1");
    ASSERT_GT(service.ws_port, 0) << "the stand-in service did not start";
    const std::vector<std::string> online = {"LOBBY_KIND=online", "PSX_NET_LOBBY_URL=" + service.url(),
                                             "PSX_TEST_NET_STOP_TICK=300", "LOBBY_ROLLBACK=1", "LOBBY_DELAY=2"};
    start(ns, folder("host"), "host", with(online, {"LOBBY_ROLE=host", "PSX_TEST_NET_PADS=505"}));
    start(ns, folder("guest"), "guest", with(online, {"LOBBY_ROLE=guest", "PSX_TEST_NET_PADS=606"}));
    finish_match(1);
    const std::string relay = "peer=" + service.relay_endpoint();
    for (const auto &player : players_) {
        const LobbyPlayer &p = *player;
        const std::string out = p.output();
        EXPECT_NE(std::string::npos, out.find(relay)) << "the launch takes the service's relay\n" << p.tail();
        EXPECT_NE(std::string::npos, out.find("psxtovrel: netplay session BIOS = OpenBIOS")) << p.tail();
    }
    EXPECT_NE(std::string::npos, players_[0]->output().find("psxtovrel: lobby settled session BIOS = openbios"));
}

}  // namespace
