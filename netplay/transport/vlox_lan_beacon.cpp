/*
 * Announces a game endpoint by UDP broadcast and, on the other side, collects such announcements
 * into a fixed table that is searched by id. One object is either publisher or listener, fixed
 * when it is opened, and the calls meant for the other role refuse it. A publisher sets its
 * announcement and then ticks regularly; a listener pumps to drain its socket and then looks ids
 * up. The endpoint check is applied both before sending and on receipt.
 */
#include "netplay/transport/vlox_lan_beacon.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kBeaconMagic = "VLOXBC1";
constexpr const char *kAnnounce = "ANNOUNCE";
constexpr uint64_t kSendPeriodMs = 1000;
constexpr uint64_t kFreshMs = 5000;
constexpr int kMaxDatagram = 511;
constexpr int kLines = 5;

// Copies at most size-1 bytes and always ends the text.
void copy_cut(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// An empty own_id is what makes publish_tick stay silent.
void clear_announcement(VLoxLanBeacon *b) { b->own_id[0] = b->own_endpoint[0] = b->own_extra[0] = 0; }

// For a listener the port is the one it binds; for a publisher it is only the destination, and the
// socket binds port 0 so the system picks a free one. Just the listener asks for address reuse,
// since it is the one on a fixed port. The zeroed allocation gives an empty table and an
// announcement due at once.
int open_beacon(VLoxLanBeacon **out, uint16_t port, int publisher) {
    if (!out) return -1;
    *out = nullptr;
    auto *b = static_cast<VLoxLanBeacon *>(std::calloc(1, sizeof(VLoxLanBeacon)));
    if (!b) return -1;
    b->port = port ? port : kVLoxLanBeaconPort;
    b->publisher = publisher;
    b->socket = vlox_os_socket_create_dgram();
    sockaddr_in any{};
    vlox_os_resolve_sockaddr("0.0.0.0", publisher ? 0 : b->port, &any);
    const bool ok = vlox_os_socket_valid(b->socket) && (publisher || vlox_os_setsockopt_reuseaddr(b->socket, 1) == 0) &&
                    vlox_os_setsockopt_broadcast(b->socket, 1) == 0 && vlox_os_set_nonblocking(b->socket) == 0 &&
                    vlox_os_bind(b->socket, &any) == 0;
    if (!ok) {
        vlox_lan_beacon_close(&b);
        return -1;
    }
    *out = b;
    return 0;
}

// Splits the datagram into at most kLines lines at LF, dropping trailing CR.
int split_lines(char *text, char *lines[kLines]) {
    int n = 0;
    for (char *p = text; *p && n < kLines;) {
        char *end = std::strchr(p, '\n');
        if (end) *end = 0;
        size_t len = std::strlen(p);
        while (len > 0 && (p[len - 1] == '\r' || p[len - 1] == '\n')) p[--len] = 0;
        lines[n++] = p;
        if (!end) break;
        p = end + 1;
    }
    return n;
}

void remember(VLoxLanBeacon *b, const char *id, const char *endpoint, const char *extra, uint64_t now) {
    VLoxLanBeaconEntry *row = nullptr;
    char cut_id[40];
    // Cut to the stored width before comparing; otherwise a longer id would miss its own row and
    // take a new one at each announcement.
    copy_cut(cut_id, sizeof cut_id, id);
    for (auto &e : b->table)
        if (e.id[0] && std::strcmp(e.id, cut_id) == 0) row = &e;
    if (!row) {
        for (auto &e : b->table)
            if (!e.id[0]) {
                row = &e;
                break;
            }
        if (!row) {
            // With no free row, the one heard longest ago is replaced.
            row = &b->table[0];
            for (auto &e : b->table)
                if (e.last_seen_ms < row->last_seen_ms) row = &e;
        }
        // Must run before the id is written: an empty id is what tells a free row from a replaced
        // one, and only a free row raises the count.
        if (!row->id[0] && b->count < kVLoxLanBeaconRows) b->count++;
        copy_cut(row->id, sizeof row->id, cut_id);
    }
    copy_cut(row->endpoint, sizeof row->endpoint, endpoint);
    copy_cut(row->extra, sizeof row->extra, extra);
    row->last_seen_ms = now;
}

// One datagram: 1 when it was a valid announcement and was kept.
int accept_datagram(VLoxLanBeacon *b, char *text) {
    char *lines[kLines] = {};
    const int n = split_lines(text, lines);
    if (n < 4 || std::strcmp(lines[0], kBeaconMagic) != 0 || std::strcmp(lines[1], kAnnounce) != 0 || !lines[2][0] ||
        !vlox_lan_beacon_endpoint_valid(lines[3]))
        return 0;
    // The endpoint comes from the text, not from the datagram's source address.
    remember(b, lines[2], lines[3], n > 4 ? lines[4] : "", vlox_os_monotonic_ms());
    return 1;
}

}  // namespace

int vlox_lan_beacon_endpoint_valid(const char *endpoint) {
    if (!endpoint) return 0;
    unsigned a, b, c, d;
    int port;
    char after;
    if (std::sscanf(endpoint, "%u.%u.%u.%u:%d%c", &a, &b, &c, &d, &port, &after) != 5) return 0;
    if (a > 255 || b > 255 || c > 255 || d > 255 || port < 1 || port > 65535) return 0;
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ? 1 : 0;
}

int vlox_lan_beacon_publish_open(VLoxLanBeacon **out, uint16_t port) { return open_beacon(out, port, 1); }

int vlox_lan_beacon_listen_open(VLoxLanBeacon **out, uint16_t port) { return open_beacon(out, port, 0); }

int vlox_lan_beacon_publish_set(VLoxLanBeacon *b, const char *id, const char *endpoint, const char *extra) {
    if (!b) return -1;
    // Cleared before the checks, so a refused update also stops the previous announcement.
    clear_announcement(b);
    if (!b->publisher || !id || !*id || !vlox_lan_beacon_endpoint_valid(endpoint)) return -1;
    copy_cut(b->own_id, sizeof b->own_id, id);
    copy_cut(b->own_endpoint, sizeof b->own_endpoint, endpoint);
    copy_cut(b->own_extra, sizeof b->own_extra, extra);
    b->next_send_ms = 0;
    return 0;
}

int vlox_lan_beacon_publish_tick(VLoxLanBeacon *b) {
    if (!b || !b->publisher || !vlox_os_socket_valid(b->socket)) return -1;
    if (!b->own_id[0] || !b->own_endpoint[0]) return 0;
    const uint64_t now = vlox_os_monotonic_ms();
    // Returns 0 when nothing is due as well as after a send. The period runs from the last
    // successful send: one at 5000 allows the next at 6000, and a failed send is retried on the
    // next tick.
    if (b->next_send_ms && now < b->next_send_ms) return 0;
    char text[kMaxDatagram + 1];
    const int n = std::snprintf(text, sizeof text, "%s\n%s\n%s\n%s\n%s\n", kBeaconMagic, kAnnounce, b->own_id,
                                b->own_endpoint, b->own_extra);
    // The stored fields are short enough to fit: 17 bytes for the first two lines, then at most 40
    // + 64 + 64, makes 185.
    if (n < 0 || n >= int(sizeof text)) return -1;
    sockaddr_in all{};
    vlox_os_resolve_sockaddr("255.255.255.255", b->port, &all);
    if (vlox_os_sendto(b->socket, text, n, &all) != n) return -1;
    b->next_send_ms = now + kSendPeriodMs;
    return 0;
}

int vlox_lan_beacon_listen_pump(VLoxLanBeacon *b) {
    if (!b || b->publisher || !vlox_os_socket_valid(b->socket)) return 0;
    int accepted = 0;
    for (;;) {
        char text[kMaxDatagram + 1];
        const int n = vlox_os_recvfrom(b->socket, text, kMaxDatagram, nullptr, nullptr);
        // The loop ends when the non-blocking socket has nothing left. An empty datagram gives 0,
        // is rejected by the parser and does not stop the drain.
        if (n < 0) break;
        text[n] = 0;
        accepted += accept_datagram(b, text);
    }
    return accepted;
}

int vlox_lan_beacon_lookup(const VLoxLanBeacon *b, const char *id, char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    if (!b || !id || !*id) return 0;
    const uint64_t now = vlox_os_monotonic_ms();
    for (const auto &e : b->table) {
        if (!e.id[0] || std::strcmp(e.id, id) != 0) continue;
        // A stale row stays in the table and a new announcement revives it. An age of exactly 5000
        // ms still counts.
        if (now - e.last_seen_ms > kFreshMs) return 0;
        copy_cut(out, size, e.endpoint);
        return 1;
    }
    return 0;
}

void vlox_lan_beacon_close(VLoxLanBeacon **b) {
    if (!b || !*b) return;
    vlox_os_socket_destroy(&(*b)->socket);
    std::free(*b);
    *b = nullptr;
}
