// Creating, joining and leaving a lobby from the launcher, for both kinds:
// an online lobby through the lobby client, a LAN lobby hosted by this
// process (state file and lobby socket) or joined through the shared state
// file (a launcher in the same working folder) or over UDP. Nothing is
// printed: every failure is a return code (-1 refused, -2 wrong password,
// -3 host unreachable, -4 no usable port). The only waits are the 750 ms
// reachability probe and the 1,000 ms wait for the host's answer.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "frontend/boot/session_bios.h"
#include "frontend/lan_lobby/lan_lobby_address.h"
#include "frontend/lan_lobby/lan_lobby_protocol.h"
#include "frontend/lan_lobby/lan_lobby_pump.h"
#include "frontend/lan_lobby/lan_lobby_state.h"
#include "frontend/launcher/launcher_adapter.h"
#include "frontend/launcher/launcher_netplay.h"
#include "frontend/launcher/launcher_pass.h"
#include "frontend/settings/frontend_config.h"
#include "netplay/lobby/psx_lobby_disc.h"
#include "netplay/transport/vlox_address.h"

namespace {

constexpr int kMaxSeats = 8;
constexpr int kProbePorts = 32;
constexpr size_t kCreateBind = 96, kJoinBind = 64;
constexpr int kPingWaitMs = 750, kJoinWaitMs = 1000, kPollSleepMs = 5;
constexpr const char *kHostBind = "0.0.0.0:7777";
constexpr const char *kGuestBind = "0.0.0.0:7778";

using Clock = std::chrono::steady_clock;

int ms_since(Clock::time_point t0) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

void nap() { std::this_thread::sleep_for(std::chrono::milliseconds(kPollSleepMs)); }

const char *display_name_or(const char *fallback) {
    return psx_lobby_display_name()[0] ? psx_lobby_display_name() : fallback;
}

// The characters before the last colon when that colon stands at 1..63.
bool host_part(const std::string &endpoint, std::string *host) {
    const size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos || colon < 1 || colon > 63) return false;
    *host = endpoint.substr(0, colon);
    return true;
}

// An IPv4 address for a dotted host text and a port; false for anything else.
bool ipv4_address(const std::string &host, int port, sockaddr_in *out) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
    *out = a;
    return true;
}

void copy_out(char *buf, size_t size, const std::string &text) {
    if (buf) std::snprintf(buf, size, "%s", text.c_str());
}

// Out of every LAN role: socket closed, guests forgotten, flags and fields cleared.
void forget_lan() {
    qe_np_lan_udp_close();
    g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = QeLanLobbyState{};
    g_lnch_lan_endpoint.clear();
}

void register_exit_cleanup_once() {
    static bool registered = false;
    if (!registered) registered = std::atexit(qe_np_lan_atexit_cleanup) == 0;
}

int create_lan(const char *name, char *bind, const char *password, const std::string &bind_text) {
    if (psx_lobby_in_lobby()) psx_lobby_leave();
    qe_np_lan_udp_close();
    g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = QeLanLobbyState{};
    g_lnch_lan_my_slot = 0;
    QeLanLobbyState s;
    s.lobby_name = name && name[0] ? name : "LAN Lobby";
    s.game_name = g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name;
    s.host_endpoint = bind_text;
    s.local_name = display_name_or("Host");
    s.password = qe_np_lan_password_digest(password ? password : "");
    s.local_slot = 0;
    s.max_slots = g_lnch_host_max_slots;
    s.slot_names[0] = s.local_name;
    s.slot_ids[0] = qe_np_lan_local_player_id();
    const int port = qe_np_lan_endpoint_port(s.host_endpoint.c_str());
    if (!vlox_udp_port_available(port) || !qe_np_lan_udp_ensure(true, port) || !qe_np_write_lan_state(s)) {
        qe_np_lan_udp_close();
        return -4;
    }
    g_lnch_hosting_lan = true;
    g_lnch_joined_lan = false;
    g_lnch_lan_endpoint = s.host_endpoint;
    g_lnch_session_bios[0] = 0;
    for (QeLanSlotBios &e : g_lnch_lan_slot_bios) e = kQeLanSlotBiosDefault;
    qe_np_lan_sync_local_slot_bios();
    register_exit_cleanup_once();
    copy_out(bind, kCreateBind, bind_text);
    return 0;
}

int create_online(const char *name, char *bind, const char *password, std::string bind_text,
                  const PsxLobbyMatchCaps &caps) {
    const int wanted = qe_np_lan_endpoint_port(bind_text.c_str());
    const int port = vlox_udp_find_free_port(wanted, kProbePorts);
    if (port < 0) return -4;
    if (port != wanted) {
        std::string host;
        if (host_part(bind_text, &host))
            bind_text = host + ":" + std::to_string(port);
        else if (bind_text.empty() || bind_text[0] == ':')
            bind_text = "0.0.0.0:" + std::to_string(port);
        else
            return -4;
        if (bind_text.size() > kCreateBind - 1) return -4;
    }
    copy_out(bind, kCreateBind, bind_text);
    if (g_lnch_hosting_lan) {
        std::error_code ec;
        std::filesystem::remove(qe_np_lan_file(), ec);
    }
    forget_lan();
    psx_lobby_set_max_slots(g_lnch_host_max_slots);
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    return psx_lobby_create(name && name[0] ? name : "Netplay Lobby", g_lnch_netplay_game_name.c_str(),
                            psx_lobby_game_version(), password ? password : "", bind_text.c_str(), &caps);
}

// Whether the LAN host at `host`:`port` answers a PING within 750 ms.
bool host_answers(const std::string &host, int port) {
    sockaddr_in to{};
    if (!ipv4_address(host, port, &to)) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    static const char kPing[] = "NIVQ1 PING\n";
    bool answered = false;
    if (sendto(fd, kPing, sizeof kPing - 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to) >= 0) {
        const Clock::time_point t0 = Clock::now();
        for (bool last = false; !answered && !last;) {
            // One more look after the wait: a busy machine may wake this
            // thread only after the answer came in.
            last = ms_since(t0) >= kPingWaitMs;
            char text[64];
            const ssize_t n = recv(fd, text, sizeof text - 1, 0);
            answered = n >= 10 && std::strncmp(text, "NIVQ1 PONG", 10) == 0;
            if (!answered && !last && n < 0)
                nap();
            else if (n >= 0 && ms_since(t0) < 2 * kPingWaitMs)
                last = false;  // read on while datagrams are waiting (a flood can't hold us)
        }
    }
    close(fd);
    return answered;
}

// A guest on this machine seats itself in the host's state file. 1 when the
// file is not this lobby's (the join goes on over UDP), else the result.
int join_through_file(const std::string &endpoint, const char *password) {
    QeLanLobbyState s;
    const bool remote = g_lnch_remote_lan;
    g_lnch_remote_lan = false;
    const bool read = qe_np_read_lan_state(&s);
    g_lnch_remote_lan = remote;
    if (!read || g_lnch_hosting_lan || s.host_endpoint != endpoint) return 1;
    if (!qe_np_lan_password_matches(password ? password : "", s.password)) return -2;
    const int seat = qe_np_lan_seat_guest(s, qe_np_lan_local_player_id(), display_name_or("Player"));
    if (seat < 0) return -1;
    qe_np_lan_sync_legacy_names(s);
    g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = QeLanLobbyState{};
    if (!qe_np_write_lan_state(s)) return -1;
    g_lnch_hosting_lan = false;
    g_lnch_joined_lan = true;
    g_lnch_lan_my_slot = seat;
    g_lnch_lan_endpoint = endpoint;
    return 0;
}

bool starts(const char *text, const char *header) { return std::strncmp(text, header, std::strlen(header)) == 0; }

// One answer of the host to the JOIN: 1 to keep waiting, else the result
// (the local seat in *seat on 0).
int take_join_answer(const char *t, QeLanLobbyState &s, int *seat) {
    const std::string own = display_name_or("Player");
    if (starts(t, "NIVQ1 ERR\n")) return starts(t + 10, "bad_password") ? -2 : -1;
    if (starts(t, "NIVQ3 UPDATE\n")) {
        if (qe_np_lan_parse_nivq3_update(t + 13, s) != 0) return 1;
        *seat = qe_np_lan_find_slot_by_id(s, qe_np_lan_local_player_id());
        return *seat >= 0 ? 0 : -1;
    }
    if (starts(t, "NIVQ2 UPDATE\n")) {
        if (qe_np_lan_parse_nivq2_update(t + 13, s) != 0) return 1;
        *seat = -1;
        for (int k = 0; k < std::min(s.max_slots, kMaxSeats) && *seat < 0; k++)
            if (k != s.local_slot && s.slot_names[k] == own) *seat = k;
        for (int k = 0; k < std::min(s.max_slots, kMaxSeats) && *seat < 0; k++)
            if (k != s.local_slot && !s.slot_names[k].empty() && s.slot_names[k].compare(0, own.size(), own) == 0)
                *seat = k;
        return *seat >= 0 ? 0 : -1;
    }
    if (starts(t, "NIVQ1 UPDATE\n")) {
        const char *p = t + 13;
        std::string lines[4];
        for (std::string &line : lines) {
            const char *end = std::strchr(p, '\n');
            if (!end) return 1;  // too few lines
            line.assign(p, size_t(end - p));
            p = end + 1;
        }
        s.max_slots = 2;
        s.local_slot = std::atoi(lines[2].c_str()) == 1 ? 1 : 0;
        s.started = std::atoi(lines[3].c_str()) != 0;
        s.slot_names[s.local_slot] = lines[0];
        s.slot_names[1 - s.local_slot] = lines[1];
        if (lines[1] != own) return -1;
        *seat = 1 - s.local_slot;
        return 0;
    }
    return 1;
}

int join_remote(const std::string &endpoint, const std::string &host, const char *password) {
    qe_np_lan_udp_close();
    QeLanLobbyState s;
    s.lobby_name = "Direct";
    s.game_name = g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name;
    s.host_endpoint = endpoint;
    s.password = password ? password : "";
    const int port = qe_np_lan_endpoint_port(endpoint.c_str());
    sockaddr_in to{};
    int result = -3, seat = -1;
    if (qe_np_lan_udp_ensure(false, 0) && ipv4_address(host, port, &to)) {
        qe_np_refresh_bios_offer(nullptr);
        g_lnch_remote_lan_state.password = s.password;  // the JOIN text carries it
        qe_np_lan_udp_sendto(to, qe_np_lan_format_join());
        const Clock::time_point t0 = Clock::now();
        int answer = 1;
        for (bool last = false; answer == 1 && !last;) {
            // One more look after the wait: a busy machine may wake this
            // thread only after the answer came in.
            last = ms_since(t0) >= kJoinWaitMs;
            char text[kQeLanMaxDatagram + 1];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(g_lnch_lan_udp, text, kQeLanMaxDatagram, 0, reinterpret_cast<sockaddr *>(&from), &len);
            const bool from_host =
                n >= 0 && from.sin_port == to.sin_port &&
                (to.sin_addr.s_addr == htonl(INADDR_ANY) || from.sin_addr.s_addr == to.sin_addr.s_addr);
            if (from_host) {
                text[n] = 0;
                answer = take_join_answer(text, s, &seat);
                s.host_endpoint = endpoint;
            }
            if (answer == 1 && !last && n < 0)
                nap();
            else if (n >= 0 && ms_since(t0) < 2 * kJoinWaitMs)
                last = false;  // read on while datagrams are waiting (a flood can't hold us)
        }
        result = answer == 1 ? -3 : answer;
        // A host that answers late has seated this player all the same: the
        // LEAVE frees the seat, or it would start a match without us.
        if (result == -3) qe_np_lan_udp_sendto(to, qe_np_lan_format_leave());
    }
    if (result != 0) {
        qe_np_lan_udp_close();
        g_lnch_joined_lan = g_lnch_remote_lan = false;
        g_lnch_remote_lan_state = QeLanLobbyState{};
        g_lnch_lan_endpoint.clear();
        return result;
    }
    g_lnch_remote_lan = true;
    qe_np_lan_sync_legacy_names(s);
    g_lnch_remote_lan_state = s;
    g_lnch_hosting_lan = false;
    g_lnch_joined_lan = true;
    g_lnch_lan_my_slot = seat;
    g_lnch_lan_endpoint = endpoint;
    g_lnch_lan_join_pulse_ms = qe_np_lan_now_ms();
    return 0;
}

// A browsed lobby's match settings become the adapter's.
void adopt_browsed_settings(const std::string &endpoint) {
    for (int i = 0; i < g_lnch_lan_discovered_n; i++) {
        const QeLanDiscoveredLobby &d = g_lnch_lan_discovered[i];
        if (endpoint != d.endpoint) continue;
        g_lnch_lobby_input_delay = d.input_delay;
        g_lnch_lobby_input_prediction = d.input_prediction;
        g_lnch_rollback = d.rollback ? 1 : 0;
        return;
    }
}

int join_lan(const std::string &endpoint, const char *password) {
    if (endpoint.empty()) return -1;
    if (psx_lobby_in_lobby()) psx_lobby_leave();
    adopt_browsed_settings(endpoint);
    std::string host;
    if (!host_part(endpoint, &host) || !host_answers(host, qe_np_lan_endpoint_port(endpoint.c_str()))) return -3;
    const int through_file = join_through_file(endpoint, password);
    return through_file != 1 ? through_file : join_remote(endpoint, host, password);
}

// The bind text of a join: the caller's, unless it names no usable port.
std::string join_bind(char *bind) {
    if (!bind) return kGuestBind;
    const char *colon = std::strrchr(bind, ':');
    if (!bind[0] || !colon || !colon[1] || std::atoi(colon + 1) == 0) {
        copy_out(bind, kJoinBind, kGuestBind);
        return kGuestBind;
    }
    return bind;
}

// A local guest takes itself out of the shared state file.
void unseat_local_guest() {
    QeLanLobbyState s;
    if (!qe_np_read_lan_state(&s)) return;
    int seat = qe_np_lan_find_slot_by_id(s, qe_np_lan_local_player_id());
    if (seat < 0 && g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < s.max_slots && g_lnch_lan_my_slot != s.local_slot)
        seat = g_lnch_lan_my_slot;
    for (int k = 0; k < std::min(s.max_slots, kMaxSeats) && seat < 0; k++)
        if (k != s.local_slot && s.slot_names[k] == display_name_or("Player")) seat = k;
    if (seat < 0 || seat >= kMaxSeats) return;
    s.slot_names[seat].clear();
    s.slot_ids[seat].clear();
    qe_np_lan_sync_legacy_names(s);
    qe_np_write_lan_state(s);
}

}  // namespace

int qe_np_create(void *, const char *name, char *bind, const char *password, const TovrelLauncherCSettings *settings,
                 int lan, int seats) {
    g_lnch_host_max_slots = std::min(std::max(seats, 2), std::clamp(g_lnch_game_players, 2, 4));
    const PsxLobbyMatchCaps caps = qe_netplay_caps_from_settings(settings);
    std::string bind_text = bind && bind[0] ? bind : kHostBind;
    if (bind_text.size() > kCreateBind - 1) bind_text.resize(kCreateBind - 1);
    return lan ? create_lan(name, bind, password, bind_text) : create_online(name, bind, password, bind_text, caps);
}

int qe_np_join(void *, const char *lobby_id, const char *password, char *bind) {
    const std::string bind_text = join_bind(bind);
    if (!lobby_id || std::strncmp(lobby_id, "lan:", 4) != 0) {
        forget_lan();
        psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
        return psx_lobby_join(lobby_id, password ? password : "", bind_text.c_str());
    }
    return join_lan(lobby_id + 4, password);
}

void qe_np_leave(void *) {
    if (g_lnch_hosting_lan) {
        for (int p = 0; p < kMaxSeats; p++)
            if (g_lnch_lan_peer_ok[p]) qe_np_lan_udp_sendto(g_lnch_lan_peers[p], "NIVQ1 KICK\n");
        std::error_code ec;
        std::filesystem::remove(qe_np_lan_file(), ec);
        g_lnch_hosting_lan = false;
    } else if (g_lnch_joined_lan && g_lnch_remote_lan) {
        std::string host;
        sockaddr_in to{};
        if (host_part(g_lnch_lan_endpoint, &host) && g_lnch_lan_udp >= 0 &&
            ipv4_address(host, qe_np_lan_endpoint_port(g_lnch_lan_endpoint.c_str()), &to))
            qe_np_lan_udp_sendto(to, qe_np_lan_format_leave());
    } else if (g_lnch_joined_lan) {
        unseat_local_guest();
    }
    forget_lan();
    g_lnch_lan_my_slot = -1;
    g_lnch_pending_direct_launch = TovrelLauncherCNetplayLaunch{};
    psx_lobby_leave();
}
