// Two launcher processes, each in its own working folder with the real
// netplay table: over the stand-in online lobby service (one hosts a lobby
// from the Host Lobby form, the other lists and joins it), by Join Direct on
// loopback, and by browsing a LAN lobby between two network namespaces; the
// host presses Play in the room, and both leave their launchers with the
// same launch record.
// The host presses the views' buttons (activated as a keyboard would), the
// guest joins the listed row as its Join button does; what happens between
// the steps is only the two processes, their netplay tables and the service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "frontend/launcher/launcher_adapter.h"
#include "frontend/launcher/launcher_netplay.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_netplay_actions.h"
#include "launcher/model/launcher_settings_ops.h"
#include "launcher/views/launcher_netplay_room.h"
#include "tests/launcher/launcher_window_fixture.h"
#include "tests/netplay/lobby_service.h"
#include "tests/netplay/netns.h"

extern char **environ;

namespace psx_test {
namespace {

namespace fs = std::filesystem;

ImGuiWindow *active_window(const char *part) {
    for (ImGuiWindow *w : GImGui->Windows)
        if (w->Active && std::strstr(w->Name, part)) return w;
    return nullptr;
}

// Presses the button `label` of the window named by `part` (no pushed ids).
bool press(const char *part, const char *label) {
    ImGuiWindow *w = active_window(part);
    if (!w) return false;
    ImGui::ActivateItem(w->GetID(label));
    return true;
}

// A UDP port free at the moment (the form's free-port search moves on from it when taken).
int free_udp_port() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 7777;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) close(s);
    return port;
}

int verified_for_netplay(const char *, TovrelLauncherCDiscVerify *out) {
    out->status = 1;
    out->header_readable = 1;
    out->netplay_ok = 1;
    std::snprintf(out->toc_fingerprint, sizeof out->toc_fingerprint, "%064d", 7);
    return 1;
}

// One player's side, frame by frame: what it has done so far. Online, the
// host creates on the service and the guest joins the listed row; direct,
// the host creates a LAN lobby and the guest joins it by address and port
// (the host's endpoint passed through a file in the shared folder).
struct Player {
    static inline bool host = false, direct = false, browse = false;
    static inline int stage = 0, since = 0;
    static inline std::string trail, shared;
    static void step(LauncherModel *m, int frame) {
        const TovrelLauncherCNetplayCallbacks *np = m->netplay;
        if (frame == 0) launcher_model_set_view(m, 3);
        if (!np || frame - since < 10) return;  // a few frames between the presses
        const bool connected = direct || browse || (np->connected && np->connected(np->user));
        const bool in_lobby = np->in_lobby && np->in_lobby(np->user);
        if (host)
            host_step(m, np, frame, connected, in_lobby);
        else if (direct)
            direct_guest_step(m, frame);
        else
            guest_step(m, np, frame, connected);
    }
    static void host_step(LauncherModel *m, const TovrelLauncherCNetplayCallbacks *np, int frame, bool connected,
                          bool in_lobby) {
        if (stage == 0 && connected && press("##launcher", "Host Lobby")) {
            advance(frame, "host-form");
        } else if (stage == 1 && m->host_modal_open) {
            // A browse asks ports 7777..7808: the namespace's own 7777 is free (no other program sees it).
            std::snprintf(m->host_port, sizeof m->host_port, "%d", browse ? 7777 : free_udp_port());
            m->host_lan_only = direct || browse;
            // A machine with no network adapter but loopback lists no address to advertise.
            if (std::strcmp(m->host_ip, "Unavailable") == 0) launcher_copy_text(m->host_ip, "127.0.0.1");
            if (press("Host Lobby", "Create Lobby")) advance(frame, "create");
        } else if (stage == 1 && frame - since > 60) {
            since = frame;
            stage = 0;  // a refused port: the form again with another
        } else if (stage == 2 && in_lobby) {
            if (direct) write_text(shared + "/endpoint.txt", m->room_endpoint);
            NpSeats seats;
            np_build_seats(m, np, seats);
            if (seats.occupied_count == 2 && seats.waiting_count == 0 && press("LOBBY", "\u25B6 Play"))
                advance(frame, "play");
        }
    }
    static void guest_step(LauncherModel *m, const TovrelLauncherCNetplayCallbacks *np, int frame, bool connected) {
        const int rows = np->list_count ? np->list_count(np->user) : 0;
        if (stage == 0 && connected && rows > 0) {
            // The row's Join: the lobby selected and joined as the button does.
            m->selected_lobby = 0;
            np_join_selected(m);
            advance(frame, "join");
        } else if (stage == 0 && connected && frame - since > 60) {
            press("##launcher", "Refresh");  // the host may not have created its lobby yet
            since = frame;
        }
    }
    static void direct_guest_step(LauncherModel *m, int frame) {
        const std::string endpoint = shared + "/endpoint.txt";
        if (stage == 0 && std::filesystem::exists(endpoint) && press("##launcher", "Join Direct")) {
            advance(frame, "join-form");
        } else if (stage == 1 && m->join_direct_open) {
            const std::string text = read_text(endpoint);
            const size_t colon = text.rfind(':');
            launcher_copy_text(m->join_ip, "127.0.0.1");
            launcher_copy_text(m->join_port, colon == std::string::npos ? "" : text.substr(colon + 1).c_str());
            if (press("Join Direct", "Join Direct")) advance(frame, "join");
        } else if (stage == 2 && m->join_direct_open && frame - since > 30) {
            // The join answers within the frame of the press: a form still
            // open after it had no answer (a loaded host's frames are slow),
            // so press again soon, not after seconds of this side's frames.
            stage = 1;
            since = frame;
        }
    }
    static void advance(int frame, const char *what) {
        stage++;
        since = frame;
        trail += std::string(trail.empty() ? "" : " ") + what;
        std::fprintf(stderr, "player: %s\n", what);
    }
};

// The child's part: one launcher session as host or guest; the result and
// the launch record go to the file LAUNCHER_LOBBY_OUT.
void run_player(const char *role) {
    const char *folder = std::getenv("LAUNCHER_LOBBY_DIR");
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(chdir(folder), 0);
    fs::create_directories("saves/netplay");
    write_text("saves/netplay/network settings",
               std::string("lobby_url=") + std::getenv("LAUNCHER_LOBBY_URL") + "\npreferred_ip=127.0.0.1\n");
    write_text("game.cue", "FILE \"game.bin\" BINARY\n");
    Player::host = std::strncmp(role, "host", 4) == 0;
    Player::direct = std::strstr(role, "-direct") != nullptr;
    Player::browse = std::strstr(role, "-browse") != nullptr;
    Player::shared = std::filesystem::path(folder).parent_path().string();
    TovrelLauncherCGameInfo game{};
    qe_fill_psx_launcher_game_info(&game, "Test Game", nullptr, 2, false, false, false, 0, nullptr, 0, 0);
    game.disc_verify_cb = verified_for_netplay;
    TovrelLauncherCSettings block{};
    std::snprintf(block.player_name, sizeof block.player_name, "%s", Player::host ? "Ann" : "Bob");
    launcher_debug_set_frame_hook(Player::step);
    // The script only keeps the session up (frames may come fast on the offscreen driver); the players end it.
    setenv("LNG_SCRIPT", "wait:2000000000", 1);
    const int result = tovrel_launcher_run_window("Launcher", &block, &game, nullptr, "game.cue", nullptr, 0);
    const TovrelLauncherCNetplayLaunch &l = block.netplay_launch;
    FILE *f = std::fopen(std::getenv("LAUNCHER_LOBBY_OUT"), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%d %d %u %d %d %d %d %d\n%s\n", result, l.requested, l.session_id, l.input_delay, l.slot_count,
                 l.occupied_mask, l.local_slot, l.lobby_player_count, Player::trail.c_str());
    std::fclose(f);
}

// Starts this test program as one player (inside the namespace `ns` when given).
pid_t spawn_player(const char *role, const fs::path &folder, const std::string &url, const std::string &ns = "") {
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
    fs::create_directories(folder);
    std::vector<std::string> env = {std::string("LAUNCHER_LOBBY_ROLE=") + role,
                                    "LAUNCHER_LOBBY_DIR=" + folder.string(),
                                    "LAUNCHER_LOBBY_OUT=" + (folder / "launch.txt").string(),
                                    "LAUNCHER_LOBBY_URL=" + url,
                                    "SDL_VIDEODRIVER=offscreen",
                                    "LNG_FORCE_USABLE_BOUNDS=1920x1040"};
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "SDL_VIDEODRIVER=", 16) && std::strncmp(*e, "LNG_", 4) && std::strncmp(*e, "DISPLAY=", 8))
            env.push_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = std::string("--gtest_filter=*LobbyProcessTest.") +
                         (std::strstr(role, "-direct")   ? "JoinDirectBetweenTwoProcesses"
                          : std::strstr(role, "-browse") ? "ALanLobbyFoundByBrowsingBetweenNamespaces"
                                                         : "HostAndGuestMeetOnTheServiceAndLeaveWithOneLaunch");
    std::string log = (folder / "log.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {self, filter};
    if (!ns.empty()) args.insert(args.begin(), {"/usr/sbin/ip", "netns", "exec", ns});
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the process up to `seconds`; its exit status, or -1 (killed) when it took longer.
int wait_for(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; i++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

class LauncherLobbyProcessTest : public TempDirTest {};
// Generous: a loaded machine draws the launcher's frames slowly.
const int kSeconds = std::getenv("LAUNCHER_LOBBY_SECONDS") ? std::atoi(std::getenv("LAUNCHER_LOBBY_SECONDS")) : 150;

// The two players' launch lines: result, requested, session, delay, seats,
// mask, own seat, players; then the trail of steps.
struct Launch {
    int result = -1, requested = 0, delay = 0, seats = 0, mask = 0, slot = -1, players = 0;
    unsigned session = 0;
    std::string text;
    bool read(const fs::path &p) {
        text = fs::exists(p) ? read_text(p) : std::string("(none)");
        return std::sscanf(text.c_str(), "%d %d %u %d %d %d %d %d", &result, &requested, &session, &delay, &seats,
                           &mask, &slot, &players) == 8;
    }
};

// The two players of `kind` ("", "-direct" or "-browse"), in the namespaces given.
void play_two(const fs::path &dir, const std::string &url, const std::string &kind, Launch &h, Launch &g,
              const std::string &host_ns = "", const std::string &guest_ns = "") {
    const fs::path host_dir = dir / "host", guest_dir = dir / "guest";
    const pid_t host = spawn_player(("host" + kind).c_str(), host_dir, url, host_ns);
    const pid_t guest = spawn_player(("guest" + kind).c_str(), guest_dir, url, guest_ns);
    ASSERT_GT(host, 0);
    ASSERT_GT(guest, 0);
    const int host_status = wait_for(host, kSeconds), guest_status = wait_for(guest, kSeconds);
    const auto log = [](const fs::path &p) { return fs::exists(p) ? read_text(p) : std::string(); };
    EXPECT_EQ(host_status, 0) << log(host_dir / "log.txt");
    EXPECT_EQ(guest_status, 0) << log(guest_dir / "log.txt");
    ASSERT_TRUE(h.read(host_dir / "launch.txt")) << h.text;
    ASSERT_TRUE(g.read(guest_dir / "launch.txt")) << g.text;
    EXPECT_EQ(h.result, 0) << "the host left its launcher to play";
    EXPECT_EQ(g.result, 0) << "the guest left its launcher to play (its launch came from the session)";
    EXPECT_EQ(h.requested, 1);
    EXPECT_EQ(g.requested, 1);
    EXPECT_EQ(h.session, g.session) << "one session";
    EXPECT_EQ(h.delay, g.delay) << "one input delay";
    EXPECT_EQ(h.seats, 2);
    EXPECT_EQ(g.seats, 2);
    EXPECT_EQ(h.mask, 3) << "seats 0 and 1";
    EXPECT_EQ(g.mask, 3);
    EXPECT_EQ(h.slot, 0);
    EXPECT_EQ(g.slot, 1);
    EXPECT_EQ(h.players, 2);
    EXPECT_EQ(g.players, 2);
}

TEST_F(LauncherLobbyProcessTest, HostAndGuestMeetOnTheServiceAndLeaveWithOneLaunch) {
    if (const char *role = std::getenv("LAUNCHER_LOBBY_ROLE")) {
        run_player(role);
        // The player's process ends here: the session's sockets and threads go with it.
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    LobbyService service;
    ASSERT_GT(service.ws_port, 0) << "the stand-in lobby service did not start:\n" << service.log();
    Launch h, g;
    play_two(dir(), service.url(), "", h, g);
    EXPECT_NE(h.session, 0u);
    EXPECT_NE(h.text.find("host-form create play"), std::string::npos) << h.text;
    EXPECT_NE(g.text.find("join"), std::string::npos) << g.text;
}

// Join Direct on loopback: a LAN lobby, its address and port typed into the
// Join Direct form of the other process.
TEST_F(LauncherLobbyProcessTest, JoinDirectBetweenTwoProcesses) {
    if (const char *role = std::getenv("LAUNCHER_LOBBY_ROLE")) {
        run_player(role);
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    Launch h, g;
    play_two(dir(), "ws://127.0.0.1:1/", "-direct", h, g);
    EXPECT_NE(h.text.find("host-form create play"), std::string::npos) << h.text;
    EXPECT_NE(g.text.find("join-form join"), std::string::npos) << g.text;
}

// Two namespaces on a bridge: the host's LAN lobby shows in the other
// process's lobby list (its beacons), and the row's Join gets it in.
class LanLobbyProcessTest : public LauncherLobbyProcessTest {
protected:
    std::string on_bridge(const std::string &sw, const std::string &name, int n) {
        const std::string ns = netns_.add(name);
        const std::string port = "p" + name + std::to_string(getpid() % 10000);
        if (ns.empty() ||
            !TestNetns::ip({"link", "add", port, "netns", sw, "type", "veth", "peer", "name", "eth0", "netns", ns}) ||
            !netns_.run(sw, {"link", "set", port, "master", "br0"}) || !netns_.run(sw, {"link", "set", port, "up"}) ||
            !netns_.run(ns, {"addr", "add", "10.81.0." + std::to_string(n) + "/24", "dev", "eth0"}) ||
            !netns_.run(ns, {"link", "set", "eth0", "up"}) ||
            !netns_.run(ns, {"route", "add", "default", "dev", "eth0"}))
            return "";
        return ns;
    }
    TestNetns netns_;
};

TEST_F(LanLobbyProcessTest, ALanLobbyFoundByBrowsingBetweenNamespaces) {
    if (const char *role = std::getenv("LAUNCHER_LOBBY_ROLE")) {
        run_player(role);
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    const std::string missing = TestNetns::missing_right();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string sw = netns_.add("sw");
    ASSERT_FALSE(sw.empty());
    ASSERT_TRUE(netns_.run(sw, {"link", "add", "br0", "type", "bridge"}));
    ASSERT_TRUE(netns_.run(sw, {"link", "set", "br0", "up"}));
    const std::string host_ns = on_bridge(sw, "h", 1), guest_ns = on_bridge(sw, "g", 2);
    ASSERT_FALSE(host_ns.empty() || guest_ns.empty());
    Launch h, g;
    play_two(dir(), "ws://127.0.0.1:1/", "-browse", h, g, host_ns, guest_ns);
    EXPECT_NE(h.text.find("host-form create play"), std::string::npos) << h.text;
    EXPECT_NE(g.text.find("join"), std::string::npos) << g.text;
}

}  // namespace
}  // namespace psx_test
