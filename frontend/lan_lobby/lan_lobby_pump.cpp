/*
 * Drives a LAN lobby from one call a frame, over two separate UDP sockets: the lobby socket that
 * the datagram handlers share, and a short-lived browse socket private to this code. A frame
 * serves the browse first and then the lobby socket, as host or as guest. BEACON replies, the
 * state file's lobby and the host's own lobby all become the same entry type in one table keyed by
 * endpoint. An idle rescan also leaves a pending mark, so the state file's lobby is considered
 * once the browse ends or cannot open. Elapsed times use unsigned subtraction, which stays right
 * when the 32-bit tick wraps.
 */
#include "frontend/lan_lobby/lan_lobby_pump.h"

#include <SDL.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/lan_lobby/lan_lobby_protocol.h"
#include "frontend/lan_lobby/lan_lobby_state.h"
#include "frontend/settings/frontend_config.h"
#include "netplay/lobby/psx_lobby_disc.h"

QeLanDiscoveredLobby g_lnch_lan_discovered[kQeLanDiscoveredMax] = {};
int g_lnch_lan_discovered_n = 0;
uint32_t g_lnch_lan_beacon_announce_ms = 0;
uint32_t g_lnch_lan_join_pulse_ms = 0;
int32_t g_lnch_lan_latency_ms = -1;

namespace {

constexpr uint32_t kBeaconPeriodMs = 2000, kJoinPeriodMs = 400, kMaxAgeMs = 8000;
constexpr uint32_t kHostWindowMs = 200, kIdleWindowMs = 300;
constexpr int kFirstPort = 7777, kPortCount = 32;
constexpr size_t kBrowseDatagram = 1023;

uint32_t platform_ticks() { return uint32_t(SDL_GetTicks()); }
// Never null: the setter puts the platform's tick back when it is given null, so callers need no
// check.
uint32_t (*s_ticks)() = platform_ticks;

int g_lan_browse_sock = -1;
// Start and deadline of the running browse; they mean something only while the browse socket is
// open.
uint32_t g_lan_browse_t0 = 0;
uint32_t g_lan_browse_deadline = 0;
// Set by an idle rescan and cleared by the first promotion after it, whether or not that lists a
// lobby.
bool g_lan_browse_file_pending = false;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void copy63(char (&dst)[64], const std::string &src) { std::snprintf(dst, sizeof dst, "%s", src.c_str()); }

sockaddr_in broadcast_to(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    a.sin_port = htons(uint16_t(port));
    return a;
}

// Reads the state file even on a guest (which otherwise reads its memory copy).
bool read_file_state(QeLanLobbyState *s) {
    // qe_np_read_lan_state chooses file or memory by this flag, so it is lowered for one call and
    // put back whether the read succeeds or not.
    const bool remote = g_lnch_remote_lan;
    g_lnch_remote_lan = false;
    const bool ok = qe_np_read_lan_state(s);
    g_lnch_remote_lan = remote;
    return ok;
}

// The entry of a lobby read from the state file.
QeLanDiscoveredLobby file_entry(const QeLanLobbyState &s, int rtt_ms) {
    QeLanDiscoveredLobby e{};
    copy63(e.endpoint, s.host_endpoint);
    copy63(e.lobby_name, s.lobby_name.empty() ? "LAN Lobby" : s.lobby_name);
    copy63(e.game_name, s.game_name.empty() ? "PSX" : s.game_name);
    // A seat counts as taken when it has a name; ids are not looked at.
    for (int k = 0; k < s.max_slots && k < 8; k++) e.players += !s.slot_names[k].empty();
    e.max_slots = s.max_slots < 2 ? 2 : s.max_slots;
    e.has_password = !s.password.empty();
    e.rtt_ms = rtt_ms;
    // These three come from this process's own settings, not from the state that was read.
    e.input_delay = g_lnch_lobby_input_delay;
    e.input_prediction = g_lnch_lobby_input_prediction;
    e.rollback = g_lnch_rollback ? 1 : 0;
    e.start_seq = s.start_seq ? s.start_seq : 1;
    e.seen_ms = qe_np_lan_now_ms();
    return e;
}

}  // namespace

void qe_np_lan_receive_pending() {
    for (;;) {
        // One byte more than is ever received, so the terminator fits even after a full 1535-byte
        // datagram.
        char text[kQeLanMaxDatagram + 1];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // Tested on each turn, because a handler runs between two receives; if it closes the
        // socket, the loop ends here.
        if (g_lnch_lan_udp < 0) return;
        const ssize_t n =
            recvfrom(g_lnch_lan_udp, text, kQeLanMaxDatagram, 0, reinterpret_cast<sockaddr *>(&from), &len);
        // A negative result ends the drain, normally because the non-blocking socket is empty.
        // Zero is an empty datagram and is still handed on.
        if (n < 0) return;
        text[n] = 0;
        qe_np_lan_handle_datagram(text, size_t(n), from);
    }
}

namespace {

// Rereads the state on each step, so the port and the beacon follow what was last written. Without
// a valid state nothing is sent or received.
void host_step() {
    QeLanLobbyState s;
    if (!qe_np_read_lan_state(&s)) return;
    const int port = qe_np_lan_endpoint_port(s.host_endpoint.c_str());
    if (!qe_np_lan_udp_ensure(true, port)) return;
    const uint32_t now = qe_np_lan_now_ms();
    // Zero means no announcement yet, so the first one goes out at once; after one at tick 10000
    // the next is due at 12000. A started lobby stops announcing but still receives below.
    if (!s.started && (g_lnch_lan_beacon_announce_ms == 0 || now - g_lnch_lan_beacon_announce_ms >= kBeaconPeriodMs)) {
        g_lnch_lan_beacon_announce_ms = now;
        const int on = 1;
        setsockopt(g_lnch_lan_udp, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        const std::string beacon = qe_np_lan_format_beacon(s);
        if (!beacon.empty()) qe_np_lan_udp_sendto(broadcast_to(port), beacon);
    }
    qe_np_lan_receive_pending();
}

void guest_step() {
    if (!qe_np_lan_udp_ensure(false, 0)) return;
    const uint32_t now = qe_np_lan_now_ms();
    // Resetting the pulse time to 0 makes the next JOIN due at once, provided the tick has reached
    // 400.
    if (now - g_lnch_lan_join_pulse_ms >= kJoinPeriodMs) {
        g_lnch_lan_join_pulse_ms = now;
        sockaddr_in host{};
        // An endpoint that does not parse sends no JOIN, but waiting datagrams are still received.
        if (qe_np_lan_endpoint_address(g_lnch_lan_endpoint, &host)) qe_np_lan_udp_sendto(host, qe_np_lan_format_join());
    }
    qe_np_lan_receive_pending();
}

void close_browse() {
    if (g_lan_browse_sock >= 0) close(g_lan_browse_sock);
    g_lan_browse_sock = -1;
    g_lan_browse_deadline = g_lan_browse_t0 = 0;
}

// Rechecks the role, since the user may have hosted or joined while the browse was running.
void promote_file_unless_in_a_lobby() {
    g_lan_browse_file_pending = false;
    if (!g_lnch_hosting_lan && !g_lnch_joined_lan) qe_np_lan_file_promote_without_rtt();
}

}  // namespace

uint32_t qe_np_lan_now_ms() { return s_ticks(); }

void qe_np_lan_set_tick_source(uint32_t (*source)()) { s_ticks = source ? source : platform_ticks; }

// A guest that joined without the remote flag has no step here: it shares the host's state file
// instead of exchanging datagrams.
void qe_np_lan_udp_pump() {
    if (g_lnch_hosting_lan)
        host_step();
    else if (g_lnch_joined_lan && g_lnch_remote_lan)
        guest_step();
}

bool qe_np_lan_browsing() { return g_lan_browse_sock >= 0; }

void qe_np_lan_browse_start(uint32_t window_ms) {
    // A running browse keeps its own deadline; the new window is ignored.
    if (g_lan_browse_sock >= 0) return;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    const int on = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system pick a free port, and replies come back to that one, apart from the
    // lobby socket.
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
        close(fd);
        return;
    }
    static const char kBrowse[] = "NIVQ1 BROWSE\n";
    // Send results are not checked: a port that fails does not stop the others, and the browse
    // still ends at its deadline.
    for (int port = kFirstPort; port < kFirstPort + kPortCount; port++) {
        const sockaddr_in to = broadcast_to(port);
        sendto(fd, kBrowse, sizeof kBrowse - 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
    g_lan_browse_sock = fd;
    g_lan_browse_t0 = qe_np_lan_now_ms();
    g_lan_browse_deadline = g_lan_browse_t0 + window_ms;
}

// Compacts in place, which works because the write index never passes the read index. `now` must
// not be earlier than an entry's seen_ms, or the unsigned difference wraps to a huge age and drops
// a fresh entry.
void qe_np_lan_age_discovered(uint32_t now) {
    int kept = 0;
    for (int i = 0; i < g_lnch_lan_discovered_n; i++)
        if (now - g_lnch_lan_discovered[i].seen_ms <= kMaxAgeMs)
            g_lnch_lan_discovered[kept++] = g_lnch_lan_discovered[i];
    g_lnch_lan_discovered_n = kept;
}

// Splits the body into up to ten fields by position. The result is built aside and copied out
// last, so the output is untouched on false.
bool qe_np_lan_beacon_entry(const char *body, const char *source_address, uint32_t elapsed_ms,
                            QeLanDiscoveredLobby *out) {
    std::string f[10];
    bool lf[10] = {};
    bool present[10] = {};
    const char *p = body;
    for (int i = 0; i < 10 && *p; i++) {
        const char *end = std::strchr(p, '\n');
        f[i].assign(p, end ? size_t(end - p) : std::strlen(p));
        present[i] = true;
        lf[i] = end != nullptr;
        p = end ? end + 1 : p + f[i].size();
    }
    // The first six fields must end in a newline, which rejects a body cut off inside one of them.
    // The seventh may lack its newline, and the last three may be absent.
    for (int i = 0; i < 6; i++)
        if (!lf[i]) return false;
    if (!present[6]) return false;
    QeLanDiscoveredLobby e{};
    const size_t colon = f[2].rfind(':');
    // Only the port is taken from the field when the sender's address is known. A field ending in
    // ":7780" gives 7780; ":70000" or no colon gives 7777.
    const int field_port = colon == std::string::npos ? 0 : std::atoi(f[2].c_str() + colon + 1);
    const int port = field_port >= 1 && field_port <= 65535 ? field_port : 7777;
    if (source_address && source_address[0])
        std::snprintf(e.endpoint, sizeof e.endpoint, "%s:%d", source_address, port);
    else
        copy63(e.endpoint, f[2]);
    copy63(e.lobby_name, f[0]);
    copy63(e.game_name, f[1]);
    e.players = std::atoi(f[3].c_str());
    e.max_slots = clamp(std::atoi(f[4].c_str()), 2, 8);
    e.has_password = std::atoi(f[5].c_str()) != 0;
    const uint32_t seq = uint32_t(std::strtoul(f[6].c_str(), nullptr, 10));
    e.start_seq = seq ? seq : 1;
    // An absent field takes its default, and a present one is clamped: a delay of "30" becomes 20,
    // and an empty line reads as 0 and becomes 2.
    e.input_delay = clamp(present[7] ? std::atoi(f[7].c_str()) : 2, 2, 20);
    e.input_prediction = clamp(present[8] ? std::atoi(f[8].c_str()) : 4, 2, 16);
    e.rollback = present[9] ? std::atoi(f[9].c_str()) != 0 : 1;
    e.rtt_ms = int32_t(elapsed_ms);
    e.seen_ms = qe_np_lan_now_ms();
    *out = e;
    return true;
}

void qe_np_lan_insert_discovered(const QeLanDiscoveredLobby &entry) {
    for (int i = 0; i < g_lnch_lan_discovered_n; i++)
        if (!std::strcmp(g_lnch_lan_discovered[i].endpoint, entry.endpoint)) {
            // Replaces the whole entry, round trip included, but keeps its place in the list.
            g_lnch_lan_discovered[i] = entry;
            return;
        }
    if (g_lnch_lan_discovered_n < kQeLanDiscoveredMax) {
        g_lnch_lan_discovered[g_lnch_lan_discovered_n++] = entry;
        return;
    }
    int oldest = 0;
    for (int i = 1; i < g_lnch_lan_discovered_n; i++)
        if (g_lnch_lan_discovered[i].seen_ms < g_lnch_lan_discovered[oldest].seen_ms) oldest = i;
    g_lnch_lan_discovered[oldest] = entry;
}

void qe_np_lan_browse_pump() {
    if (g_lan_browse_sock < 0) return;
    for (;;) {
        char text[kBrowseDatagram + 1];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(g_lan_browse_sock, text, kBrowseDatagram, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0) break;
        text[n] = 0;
        const uint32_t elapsed = qe_np_lan_now_ms() - g_lan_browse_t0;
        static const char kBeacon[] = "NIVQ1 BEACON\n";
        // Anything but a BEACON is dropped without ending the drain.
        if (std::strncmp(text, kBeacon, sizeof kBeacon - 1) != 0) continue;
        char source[INET_ADDRSTRLEN] = "";
        if (!inet_ntop(AF_INET, &from.sin_addr, source, sizeof source)) source[0] = 0;
        QeLanDiscoveredLobby e;
        if (qe_np_lan_beacon_entry(text + sizeof kBeacon - 1, source, elapsed, &e) && e.endpoint[0])
            qe_np_lan_insert_discovered(e);
    }
    const uint32_t now = qe_np_lan_now_ms();
    // The signed difference survives a tick wrap: with the deadline at 5 and now at 0xFFFFFFF0 it
    // is 21, so the browse stays open.
    if (int32_t(g_lan_browse_deadline - now) > 0) return;
    close_browse();
    // Uses a tick read after the last receive, so entries added in this call are not newer than
    // it.
    qe_np_lan_age_discovered(now);
    if (g_lan_browse_file_pending) promote_file_unless_in_a_lobby();
}

void qe_np_lan_rescan() {
    if (g_lnch_hosting_lan) {
        g_lnch_lan_latency_ms = 0;
        qe_np_lan_browse_start(kHostWindowMs);
        QeLanLobbyState s;
        // The own lobby is listed at once with a round trip of 0, without waiting for an answer to
        // the browse.
        if (read_file_state(&s) && !s.started) {
            const QeLanDiscoveredLobby own = file_entry(s, 0);
            if (own.endpoint[0]) qe_np_lan_insert_discovered(own);
        }
        return;
    }
    if (g_lnch_joined_lan) return;
    // Set before the start call, which does nothing if a browse already runs; the promotion then
    // follows the end of that one.
    g_lan_browse_file_pending = true;
    qe_np_lan_browse_start(kIdleWindowMs);
    if (g_lan_browse_sock >= 0)
        qe_np_lan_browse_pump();
    else if (g_lan_browse_file_pending)
        promote_file_unless_in_a_lobby();
}

void qe_np_lan_file_promote_without_rtt() {
    QeLanLobbyState s;
    const bool listed = read_file_state(&s) && !s.started;
    g_lnch_lan_latency_ms = -1;
    if (!listed) return;
    // Inserting would overwrite the entry the browse found and lose its measured round trip to -1.
    for (int i = 0; i < g_lnch_lan_discovered_n; i++)
        if (s.host_endpoint == g_lnch_lan_discovered[i].endpoint) return;
    const QeLanDiscoveredLobby e = file_entry(s, -1);
    if (e.endpoint[0]) qe_np_lan_insert_discovered(e);
}

bool qe_np_lan_list_visible() {
    QeLanLobbyState s;
    return read_file_state(&s) && !s.started;
}

void qe_np_lan_pump_frame() {
    if (g_lan_browse_sock >= 0)
        qe_np_lan_browse_pump();
    else if (g_lan_browse_file_pending)
        promote_file_unless_in_a_lobby();
    qe_np_lan_udp_pump();
}

void qe_np_lan_return_to_lobby() {
    const bool guest = !g_lnch_hosting_lan && g_lnch_joined_lan;
    if (!g_lnch_hosting_lan && !guest) return;
    QeLanLobbyState s;
    // Only the host writes the started flag of the shared file: a local guest
    // back first would otherwise clear the host's next start.
    if ((g_lnch_hosting_lan || g_lnch_remote_lan) && qe_np_read_lan_state(&s)) {
        // For a remote guest this read and write touch only the memory copy, not the file.
        s.started = false;
        qe_np_write_lan_state(s);
    }
    if (g_lnch_hosting_lan && !g_lnch_lan_endpoint.empty()) {
        qe_np_lan_udp_close();  // the guests' next JOINs seat them again
        qe_np_lan_udp_ensure(true, qe_np_lan_endpoint_port(g_lnch_lan_endpoint.c_str()));
    } else if (guest) {
        qe_np_lan_udp_close();
        qe_np_lan_udp_ensure(false, 0);
        g_lnch_lan_join_pulse_ms = 0;  // the JOIN goes out at the next pump
    }
}
