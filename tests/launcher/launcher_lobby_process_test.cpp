// Two launcher processes over the stand-in online lobby service, each in its
// own working folder with the real netplay table: one hosts a lobby from
// the Host Lobby form, the other lists and joins it, the host presses Play
// in the room, and both leave their launchers with the same launch record.
// The host presses the views' buttons (activated as a keyboard would), the
// guest joins the listed row as its Join button does; what happens between
// the steps is only the two processes, their netplay tables and the service.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <fcntl.h>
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

#include "frontend/launcher_adapter.h"
#include "frontend/launcher_netplay.h"
#include "launcher/launcher_netplay_actions.h"
#include "launcher/launcher_netplay_room.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings_ops.h"
#include "tests/launcher/launcher_window_fixture.h"
#include "tests/netplay/lobby_service.h"

extern char **environ;

namespace psx_test {
namespace {

namespace fs = std::filesystem;

ImGuiWindow *active_window(const char *part) {
    for (ImGuiWindow *w : GImGui->Windows)
        if (w->Active && std::strstr(w->Name, part))
            return w;
    return nullptr;
}

// Presses the button `label` of the window named by `part` (no pushed ids).
bool press(const char *part, const char *label) {
    ImGuiWindow *w = active_window(part);
    if (!w)
        return false;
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
    if (s >= 0)
        close(s);
    return port;
}

int verified_for_netplay(const char *, TovrelLauncherCDiscVerify *out) {
    out->status = 1;
    out->header_readable = 1;
    out->netplay_ok = 1;
    std::snprintf(out->toc_fingerprint, sizeof out->toc_fingerprint, "%064d", 7);
    return 1;
}

// One player's side, frame by frame: what it has done so far.
struct Player {
    static inline bool host = false;
    static inline int stage = 0, since = 0;
    static inline std::string trail;
    static void step(LauncherModel *m, int frame) {
        const TovrelLauncherCNetplayCallbacks *np = m->netplay;
        if (frame == 0)
            launcher_model_set_view(m, 3);
        if (!np || frame - since < 10)
            return;  // a few frames between the presses
        const bool connected = np->connected && np->connected(np->user);
        const bool in_lobby = np->in_lobby && np->in_lobby(np->user);
        if (host) {
            if (stage == 0 && connected && press("##launcher", "Host Lobby")) {
                advance(frame, "host-form");
            } else if (stage == 1 && m->host_modal_open) {
                std::snprintf(m->host_port, sizeof m->host_port, "%d", free_udp_port());
                m->host_lan_only = false;
                // A machine with no network adapter but loopback lists no address to advertise.
                if (std::strcmp(m->host_ip, "Unavailable") == 0)
                    launcher_copy_text(m->host_ip, "127.0.0.1");
                if (press("Host Lobby", "Create Lobby"))
                    advance(frame, "create");
            } else if (stage == 2 && in_lobby) {
                NpSeats seats;
                np_build_seats(m, np, seats);
                if (seats.occupied_count == 2 && seats.waiting_count == 0 && press("LOBBY", "\u25B6 Play"))
                    advance(frame, "play");
            }
        } else {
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
    Player::host = std::strcmp(role, "host") == 0;
    TovrelLauncherCGameInfo game{};
    qe_fill_psx_launcher_game_info(&game, "Test Game", nullptr, 2, false, false, false, 0, nullptr, 0, 0);
    game.disc_verify_cb = verified_for_netplay;
    TovrelLauncherCSettings block{};
    std::snprintf(block.player_name, sizeof block.player_name, "%s", Player::host ? "Ann" : "Bob");
    launcher_debug_set_frame_hook(Player::step);
    setenv("LNG_SCRIPT", "wait:20000", 1);  // the script only keeps the session up; the players end it
    const int result = tovrel_launcher_run_window("Launcher", &block, &game, nullptr, "game.cue", nullptr, 0);
    const TovrelLauncherCNetplayLaunch &l = block.netplay_launch;
    FILE *f = std::fopen(std::getenv("LAUNCHER_LOBBY_OUT"), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%d %d %u %d %d %d %d %d\n%s\n", result, l.requested, l.session_id, l.input_delay, l.slot_count,
                 l.occupied_mask, l.local_slot, l.lobby_player_count, Player::trail.c_str());
    std::fclose(f);
}

pid_t spawn_player(const char *role, const fs::path &folder, const std::string &url) {
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    fs::create_directories(folder);
    std::vector<std::string> env = {std::string("LAUNCHER_LOBBY_ROLE=") + role,
                                    "LAUNCHER_LOBBY_DIR=" + folder.string(),
                                    "LAUNCHER_LOBBY_OUT=" + (folder / "launch.txt").string(),
                                    "LAUNCHER_LOBBY_URL=" + url, "SDL_VIDEODRIVER=offscreen",
                                    "LNG_FORCE_USABLE_BOUNDS=1920x1040"};
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "SDL_VIDEODRIVER=", 16) && std::strncmp(*e, "LNG_", 4) && std::strncmp(*e, "DISPLAY=", 8))
            env.push_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=LauncherLobbyProcessTest.*";
    std::string log = (folder / "log.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char *argv[] = {self, filter.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self, &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the process up to `seconds`; its exit status, or -1 (killed) when it took longer.
int wait_for(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; i++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

class LauncherLobbyProcessTest : public TempDirTest {};
// Generous: a loaded machine draws the launcher's frames slowly.
const int kSeconds = std::getenv("LAUNCHER_LOBBY_SECONDS") ? std::atoi(std::getenv("LAUNCHER_LOBBY_SECONDS")) : 150;

TEST_F(LauncherLobbyProcessTest, HostAndGuestMeetOnTheServiceAndLeaveWithOneLaunch) {
    if (const char *role = std::getenv("LAUNCHER_LOBBY_ROLE")) {
        run_player(role);
        // The player's process ends here: the session's sockets and threads go with it.
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    LobbyService service;
    ASSERT_GT(service.ws_port, 0) << "the stand-in lobby service did not start:\n" << service.log();
    const fs::path host_dir = dir() / "host", guest_dir = dir() / "guest";
    const pid_t host = spawn_player("host", host_dir, service.url());
    const pid_t guest = spawn_player("guest", guest_dir, service.url());
    ASSERT_GT(host, 0);
    ASSERT_GT(guest, 0);
    const int host_status = wait_for(host, kSeconds), guest_status = wait_for(guest, kSeconds);
    const auto text = [](const fs::path &p) { return fs::exists(p) ? read_text(p) : std::string("(none)"); };
    const std::string host_out = text(host_dir / "launch.txt"), guest_out = text(guest_dir / "launch.txt");
    EXPECT_EQ(host_status, 0) << text(host_dir / "log.txt");
    EXPECT_EQ(guest_status, 0) << text(guest_dir / "log.txt");
    int hr = -1, hq = 0, hd = 0, hs = 0, hm = 0, hl = -1, hp = 0, gr = -1, gq = 0, gd = 0, gs = 0, gm = 0, gl = -1,
        gp = 0;
    unsigned hsid = 0, gsid = 0;
    ASSERT_EQ(std::sscanf(host_out.c_str(), "%d %d %u %d %d %d %d %d", &hr, &hq, &hsid, &hd, &hs, &hm, &hl, &hp), 8)
        << host_out;
    ASSERT_EQ(std::sscanf(guest_out.c_str(), "%d %d %u %d %d %d %d %d", &gr, &gq, &gsid, &gd, &gs, &gm, &gl, &gp), 8)
        << guest_out;
    EXPECT_NE(host_out.find("host-form create play"), std::string::npos) << host_out;
    EXPECT_NE(guest_out.find("join"), std::string::npos) << guest_out;
    EXPECT_EQ(hr, 0) << "the host left its launcher to play";
    EXPECT_EQ(gr, 0) << "the guest left its launcher to play (its launch came from the session)";
    EXPECT_EQ(hq, 1);
    EXPECT_EQ(gq, 1);
    EXPECT_NE(hsid, 0u);
    EXPECT_EQ(hsid, gsid) << "one session";
    EXPECT_EQ(hd, gd) << "one input delay";
    EXPECT_EQ(hs, gs);
    EXPECT_EQ(hs, 2) << "two seats";
    EXPECT_EQ(hp, 2);
    EXPECT_EQ(gp, 2);
    EXPECT_EQ(hm, gm) << "the same seats";
    EXPECT_EQ(hm, 3);
    EXPECT_EQ(hl, 0);
    EXPECT_EQ(gl, 1);
}

}  // namespace
}  // namespace psx_test
