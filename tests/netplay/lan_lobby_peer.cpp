// A LAN lobby player for the LAN lobby tests, one role per process, each in
// its own working folder:
//
//   lan_lobby_peer host DIR ENDPOINT NAME SEATS [PASSWORD]   hosts a lobby
//   lan_lobby_peer quiet-host DIR ENDPOINT NAME SEATS        the same, never broadcasting
//   lan_lobby_peer guest DIR ENDPOINT NAME [PASSWORD]        joins the lobby at ENDPOINT
//   lan_lobby_peer browse DIR                                lists the lobbies it finds
//
// It prints "ready" once running, then one line whenever what it sees changes:
// "seats MYSLOT STARTED NAME0|NAME1|..." for hosts and guests, "started SEQ"
// when a guest's lobby starts (it then ends), "out" when a guest's
// membership ends, "lobbies ENDPOINT,NAME,PLAYERS,RTT;..." for
// browsers. Files dropped into DIR steer it: "kick" (a seat number, host),
// "start" (host), "leave" (guest), "stop-host", "stop-guest", "stop-browse"
// (a browser may share a host's folder). It ends after 60 s at most.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "frontend/lan_lobby/lan_lobby_address.h"
#include "frontend/lan_lobby/lan_lobby_protocol.h"
#include "frontend/lan_lobby/lan_lobby_pump.h"
#include "frontend/lan_lobby/lan_lobby_state.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/lobby/psx_lobby_disc.h"

namespace {

namespace fs = std::filesystem;

// Takes a steering file: true (and its first line) when it was there.
bool take(const char *name, std::string *line = nullptr) {
    if (!fs::exists(name)) return false;
    std::ifstream in(name);
    std::string first;
    std::getline(in, first);
    if (line) *line = first;
    fs::remove(name);
    return true;
}

std::string seats_line(const QeLanLobbyState &s, int my_slot) {
    std::string line = "seats " + std::to_string(my_slot) + " " + (s.started ? "1" : "0") + " ";
    for (int k = 0; k < s.max_slots; k++) line += (k ? "|" : "") + s.slot_names[k];
    return line;
}

void say(std::string &last, const std::string &line) {
    if (line == last) return;
    last = line;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int host(const std::string &endpoint, const char *name, int seats, const char *password, bool quiet) {
    QeLanLobbyState s;
    s.lobby_name = "Room";
    s.game_name = "Demo";
    s.host_endpoint = endpoint;
    s.local_name = name;
    s.max_slots = seats;
    s.slot_names[0] = name;
    s.slot_ids[0] = qe_np_lan_local_player_id();
    s.password = qe_np_lan_password_digest(password ? password : "");
    if (!qe_np_write_lan_state(s)) return 1;
    g_lnch_hosting_lan = true;
    g_lnch_lan_endpoint = endpoint;
    std::atexit(qe_np_lan_atexit_cleanup);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string last, line;
    for (int i = 0; i < 12000 && !take("stop-host"); i++) {
        // What the guests sent first is handled first: a file the test drops
        // after a guest's answer (such as the LEAVE a kicked guest sends
        // before it says "out") is taken after that answer.
        if (quiet) {
            if (qe_np_lan_udp_ensure(true, qe_np_lan_endpoint_port(endpoint.c_str()))) qe_np_lan_receive_pending();
        } else {
            qe_np_lan_pump_frame();
        }
        if (take("kick", &line)) qe_np_lan_host_kick(std::atoi(line.c_str()));
        if (take("start")) qe_np_lan_host_start("scph1001");
        QeLanLobbyState now;
        if (qe_np_read_lan_state(&now)) say(last, seats_line(now, now.local_slot));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

int guest(const std::string &endpoint, const char *name, const char *password) {
    psx_lobby_set_display_name(name);
    g_lnch_lan_endpoint = endpoint;
    g_lnch_remote_lan_state.password = password ? password : "";
    g_lnch_joined_lan = g_lnch_remote_lan = true;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string last;
    uint32_t first_seq = 0;
    for (int i = 0; i < 12000 && !take("stop-guest"); i++) {
        if (take("leave")) {
            sockaddr_in to{};
            if (qe_np_lan_endpoint_address(endpoint, &to)) qe_np_lan_udp_sendto(to, qe_np_lan_format_leave());
            break;
        }
        qe_np_lan_pump_frame();
        if (!g_lnch_remote_lan) {
            say(last, "out");
            break;
        }
        if (g_lnch_lan_my_slot < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // A START advances the start counter for good (a JOIN that crossed it
        // on the way may reopen the lobby); the match then takes over.
        const uint32_t seq = g_lnch_remote_lan_state.start_seq;
        if (!first_seq) first_seq = seq;
        if (seq != first_seq) {
            say(last, "started " + std::to_string(seq));
            break;
        }
        say(last, seats_line(g_lnch_remote_lan_state, g_lnch_lan_my_slot));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

int browse() {
    std::printf("ready\n");
    std::fflush(stdout);
    std::string last;
    for (int i = 0; i < 12000 && !take("stop-browse"); i++) {
        if (i % 100 == 0) qe_np_lan_rescan();
        qe_np_lan_pump_frame();
        if (qe_np_lan_browsing()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        std::string line = "lobbies ";
        for (int k = 0; k < g_lnch_lan_discovered_n; k++) {
            const QeLanDiscoveredLobby &e = g_lnch_lan_discovered[k];
            line += std::string(e.endpoint) + "," + e.lobby_name + "," + std::to_string(e.players) + "," +
                    (e.rtt_ms >= 0 ? "measured" : "file") + ";";
        }
        say(last, line);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const std::string role = argv[1];
    if (chdir(argv[2]) != 0) return 2;
    if (role == "browse") return browse();
    if (argc < 5) return 2;
    if (role == "guest") return guest(argv[3], argv[4], argc > 5 ? argv[5] : nullptr);
    if ((role == "host" || role == "quiet-host") && argc >= 6)
        return host(argv[3], argv[4], std::atoi(argv[5]), argc > 6 ? argv[6] : nullptr, role == "quiet-host");
    return 2;
}
