// psxtovrel with its launcher window replaced by a script that drives the
// launcher's netplay table as the lobby views do, for the lobby tests (never
// shipped). Each launcher run: connect (online), create or join, set the
// match settings, start (the host, once every guest is seated), wait for the
// launch, fill the launch record into the settings block and answer "play";
// the front end then commits it and plays the match. After a match the
// lobby reopens the launcher (return to lobby): the script starts a rematch
// from the same table while LOBBY_MATCHES allows, else closes it (the leave
// slot runs). The test switches PSX_TEST_NET_PADS and PSX_TEST_NET_STOP_TICK
// feed the pads and end each match with its digest line; a match before the
// last returns to the lobby at its stop instead of ending the process.
//
// Environment:
//   LOBBY_ROLE      host | guest
//   LOBBY_KIND      lan | online (online: the service at PSX_NET_LOBBY_URL)
//   LOBBY_BIND      the create or join bind text (default: the table's)
//   LOBBY_JOIN      the lobby id a guest joins (online: the first listed)
//   LOBBY_PASSWORD  the lobby's password
//   LOBBY_SEATS     seats to create (default 2)
//   LOBBY_ROLLBACK  0 delay-sync, 1 rollback (host; default 0)
//   LOBBY_DELAY     input delay (host; default 3)
//   LOBBY_REMOTE_GUESTS  the host waits for this many guest addresses
//                   (UDP guests) before it starts
//   LOBBY_MATCHES   matches to play (default 1)
// It prints "lobby: <step>" lines; any failure prints "lobby: failed <why>"
// and closes the launcher.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "frontend/boot/boot_session.h"
#include "frontend/frame/frame_services.h"
#include "frontend/lan_lobby/lan_lobby_protocol.h"
#include "frontend/launcher/launcher_netplay.h"
#include "frontend/launcher/launcher_pass.h"
#include "frontend/netplay/netplay_barrier.h"
#include "frontend/present/gl_presenter.h"
#include "frontend/startup/host_services.h"
#include "frontend/startup/runtime_paths.h"
#include "frontend/startup/startup.h"
#include "launcher/platform/tovrel_launcher_window.h"

namespace tr_demo {
void psx_translated_install();
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 90000;  // generous: a loaded machine starts processes slowly

int s_runs;
int s_matches_played;
void (*s_exit_process)(int);

std::string env(const char *name, const char *fallback = "") {
    const char *v = std::getenv(name);
    return v ? v : fallback;
}
int env_int(const char *name, int fallback) {
    const std::string v = env(name);
    return v.empty() ? fallback : std::atoi(v.c_str());
}
int matches_wanted() { return env_int("LOBBY_MATCHES", 1); }

void say(const std::string &line) {
    std::printf("lobby: %s\n", line.c_str());
    std::fflush(stdout);
}

// Pumps the table (one launcher frame each 10 ms) until `done` holds.
bool pump_until(const TovrelLauncherCNetplayCallbacks &np, const std::function<bool()> &done) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (Clock::now() < end) {
        np.pump(np.user);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int known_guest_addresses() {
    int n = 0;
    for (uint8_t ok : g_lnch_lan_peer_ok) n += ok;
    return n;
}

bool enter_lobby(const TovrelLauncherCNetplayCallbacks &np, const TovrelLauncherCSettings *blk, bool host, bool lan) {
    if (!lan) {
        np.connect(np.user);
        if (!pump_until(np, [&] { return np.connected(np.user) != 0; })) return say("failed connect"), false;
    }
    char bind[96];
    std::snprintf(bind, sizeof bind, "%s", env("LOBBY_BIND").c_str());
    const std::string password = env("LOBBY_PASSWORD");
    if (host) {
        const int r =
            np.create(np.user, "Test Lobby", bind, password.c_str(), blk, lan ? 1 : 0, env_int("LOBBY_SEATS", 2));
        if (r != 0) return say("failed create " + std::to_string(r)), false;
        if (!pump_until(np, [&] { return np.in_lobby(np.user) != 0; })) return say("failed lobby"), false;
        np.input_delay_set(np.user, env_int("LOBBY_DELAY", 3));
        np.rollback_set(np.user, env_int("LOBBY_ROLLBACK", 0));
        say("created " + std::string(bind));
        return true;
    }
    std::string id = env("LOBBY_JOIN");
    if (id.empty()) {  // the first lobby the service lists
        np.request_list(np.user);
        TovrelLauncherCNetplayLobby e{};
        if (!pump_until(np, [&] {
                if (np.list_count(np.user) > 0 && np.list_get(np.user, 0, &e)) return true;
                np.request_list(np.user);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return false;
            }))
            return say("failed list"), false;
        id = e.id;
    }
    // The host may still be starting: its lobby answers within the wait.
    int r = -3;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (r != 0 && Clock::now() < end) {
        char join_bind[64];
        std::snprintf(join_bind, sizeof join_bind, "%.63s", bind);
        r = np.join(np.user, id.c_str(), password.c_str(), join_bind);
        if (r == -3 || (!lan && r == 0 && !pump_until(np, [&] { return np.in_lobby(np.user) != 0; }))) r = -3;
        if (r != 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (r != 0) return say("failed join " + std::to_string(r)), false;
    say("joined " + id);
    return true;
}

// The host starts once every guest is seated (and, over UDP, reachable).
bool start_match(const TovrelLauncherCNetplayCallbacks &np, const TovrelLauncherCSettings *blk) {
    const int seats = env_int("LOBBY_SEATS", 2);
    const int remote = env_int("LOBBY_REMOTE_GUESTS", 0);
    if (!pump_until(np, [&] {
            return np.member_count(np.user) >= seats && known_guest_addresses() >= remote &&
                   (qe_np_lan_mode() || np.all_ready(np.user));
        }))
        return say("failed seats " + std::to_string(np.member_count(np.user))), false;
    if (!pump_until(np, [&] { return np.request_start(np.user, blk) == 0; })) return say("failed start"), false;
    say("started");
    return true;
}

// The launch record into the block, as the launcher keeps it.
bool take_launch(const TovrelLauncherCNetplayCallbacks &np, TovrelLauncherCSettings *blk) {
    TovrelLauncherCNetplayLaunch r{};
    if (!pump_until(np, [&] {
            if (!np.launch_pending(np.user)) return false;
            r = TovrelLauncherCNetplayLaunch{};
            return np.fill_launch(np.user, &r) == 1 && r.requested;
        }))
        return say("failed launch"), false;
    np.clear_launch_pending(np.user);
    blk->netplay_launch = r;
    say("launch slot=" + std::to_string(r.local_slot) + " bind=" + r.bind_address + " peer=" + r.peer_address +
        " players=" + std::to_string(r.lobby_player_count) + " mask=" + std::to_string(r.occupied_mask));
    return true;
}

// A match before the last goes back to the lobby at its stop line.
void exit_or_return(int code) {
    if (++s_matches_played < matches_wanted()) {
        netplay_soft_exit("test stop");
        return;
    }
    s_exit_process(code);
}

}  // namespace

int tovrel_launcher_run_window(const char *, TovrelLauncherCSettings *blk, const TovrelLauncherCGameInfo *game,
                               const char *, const char *, char *out, size_t out_size) {
    std::snprintf(out, out_size, "%s", "");
    const bool after_match = game && game->return_to_lobby;
    say("launcher run " + std::to_string(++s_runs) + (after_match ? " (return to lobby)" : ""));
    if (!game || !game->netplay) {
        say("failed no netplay table");
        return 1;
    }
    const TovrelLauncherCNetplayCallbacks &np = *game->netplay;
    const bool host = env("LOBBY_ROLE") == "host";
    const bool lan = env("LOBBY_KIND") == "lan";
    if (after_match && s_matches_played >= matches_wanted()) return 1;  // closed: the table's leave runs
    blk->netplay_launch = TovrelLauncherCNetplayLaunch{};
    if (!after_match && !enter_lobby(np, blk, host, lan)) return 1;
    if (!np.in_lobby(np.user)) {
        say("failed not in the lobby");
        return 1;
    }
    if (host && !start_match(np, blk)) return 1;
    return take_launch(np, blk) ? 0 : 1;
}

int main(int argc, char **argv) {
    tr_demo::psx_translated_install();
    const std::string self = (std::filesystem::current_path() / "psxtovrel").string();
    runtime_paths_set_module_path_source([self] { return self; });
    psx_host_services_install();
    gl_presenter_install();
    startup_console();
    Startup startup;
    if (int code = startup_run(argc, argv, startup); code >= 0) return code;
    s_exit_process = g_frame_services.exit_process;
    g_frame_services.exit_process = exit_or_return;
    if (int code = launcher_first_pass(startup); code >= 0) return code;
    BootSession boot;
    if (int code = boot_prepare(startup, boot); code >= 0) return code;
    return boot_run_sessions(startup, boot);
}
