/*
 * Measures round-trip time over a nonblocking UDP socket with short newline-separated texts. A
 * PING carries the local monotonic stamp, the other end returns that text in a PONG, and the pump
 * compares it with the local clock, so the two machines' clocks need not agree. One pump serves
 * both roles, answering PINGs while it looks for a PONG to measure. A peer has to be set, or
 * adopted from an incoming PING, before a ping can go out.
 */
#include "netplay/transport/vlox_rtt_probe.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/transport/vlox_platform.h"
#include "netplay/transport/vlox_probe_text.h"

struct VLoxRttProbe {
    VLoxSocket socket = kVLoxInvalidSocket;
    sockaddr_in peer{};
    bool peer_known = false;
};

namespace {

constexpr const char *kMagic = "VLOXDJ1";
constexpr int kReadBytes = 256;
// A 240-byte stamp gives a PONG of 7 + 1 + 4 + 1 + 240 + 1 = 254 bytes, which still fits the
// 256-byte read at the other end.
constexpr size_t kMaxEcho = 240;

int send_text(VLoxRttProbe *p, const char *text, const sockaddr_in &to) {
    const int n = int(std::strlen(text));
    return vlox_os_sendto(p->socket, text, n, &to) == n ? 0 : -1;
}

}  // namespace

int vlox_rtt_probe_open(VLoxRttProbe **out, const char *local) {
    if (!out) return -1;
    *out = nullptr;
    char host[64] = "0.0.0.0";
    uint16_t port = 0;
    if (local && (vlox_os_parse_hostport(local, host, sizeof host, &port) != 0 || port == 0)) return -1;
    sockaddr_in bind_addr{};
    if (vlox_os_resolve_sockaddr(host, port, &bind_addr) != 0) return -1;
    auto *p = new VLoxRttProbe;
    p->socket = vlox_os_socket_create_dgram();
    if (!vlox_os_socket_valid(p->socket) || vlox_os_setsockopt_reuseaddr(p->socket, 1) != 0 ||
        vlox_os_set_nonblocking(p->socket) != 0 || vlox_os_bind(p->socket, &bind_addr) != 0) {
        // The probe owns the socket from here, so one close releases both whichever step failed,
        // and *out stays null.
        vlox_rtt_probe_close(&p);
        return -1;
    }
    *out = p;
    return 0;
}

void vlox_rtt_probe_close(VLoxRttProbe **probe) {
    if (!probe || !*probe) return;
    vlox_os_socket_destroy(&(*probe)->socket);
    delete *probe;
    *probe = nullptr;
}

int vlox_rtt_probe_set_peer(VLoxRttProbe *p, const char *peer) {
    if (!p) return -1;
    // Cleared first because resolving writes straight into p->peer: a failed call must not leave a
    // half-replaced address in use.
    p->peer_known = false;
    if (!peer || !*peer) return 0;
    char host[256];
    uint16_t port = 0;
    if (vlox_os_parse_hostport(peer, host, sizeof host, &port) != 0 || port == 0 || peer[0] == ':' ||
        vlox_os_resolve_sockaddr(host, port, &p->peer) != 0)
        return -1;
    p->peer_known = true;
    return 0;
}

int vlox_rtt_probe_peer_known(const VLoxRttProbe *p) { return p && p->peer_known ? 1 : 0; }

int vlox_rtt_probe_ping_ts(VLoxRttProbe *p, uint64_t *stamp) {
    if (!p || !p->peer_known || !vlox_os_socket_valid(p->socket)) return -1;
    const uint64_t now = vlox_os_monotonic_ms();
    char text[64];
    std::snprintf(text, sizeof text, "%s\nPING\n%llu\n", kMagic, static_cast<unsigned long long>(now));
    if (send_text(p, text, p->peer) != 0) return -1;
    if (stamp) *stamp = now;
    return 0;
}

int vlox_rtt_probe_ping(VLoxRttProbe *p) { return vlox_rtt_probe_ping_ts(p, nullptr); }

int vlox_rtt_probe_peer_address(const VLoxRttProbe *p, sockaddr_in *out) {
    if (!p || !p->peer_known || !out) return -1;
    *out = p->peer;
    return 0;
}

int vlox_rtt_probe_pump_ex(VLoxRttProbe *p, int32_t *rtt, uint64_t *echo) {
    return vlox_rtt_probe_pump_from(p, rtt, echo, nullptr);
}

int vlox_rtt_probe_pump_from(VLoxRttProbe *p, int32_t *rtt, uint64_t *echo, sockaddr_in *sender) {
    if (!p || !vlox_os_socket_valid(p->socket)) return -1;
    for (;;) {
        // The extra byte leaves room for the terminating zero after a full 256-byte read.
        char text[kReadBytes + 1];
        sockaddr_in from{};
        int would_block = 0;
        const int n = vlox_os_recvfrom(p->socket, text, kReadBytes, &from, &would_block);
        if (n < 0) return would_block ? 0 : -1;
        if (n == 0) continue;
        text[n] = 0;
        VLoxProbeLines lines;
        vlox_probe_split_lines(text, &lines);
        if (lines.count < 2 || std::strcmp(lines.line[0], kMagic) != 0) continue;
        if (std::strcmp(lines.line[1], "PING") == 0) {
            const char *stamp = lines.count > 2 ? lines.line[2] : "0";
            if (std::strlen(stamp) <= kMaxEcho) {
                char pong[kReadBytes + 32];
                std::snprintf(pong, sizeof pong, "%s\nPONG\n%s\n", kMagic, stamp);
                send_text(p, pong, from);
            }
            // Later PINGs from other sources are still answered but do not replace a known peer.
            if (!p->peer_known) {
                p->peer = from;
                p->peer_known = true;
            }
        } else if (std::strcmp(lines.line[1], "PONG") == 0) {
            uint64_t stamp = 0;
            if (lines.count < 3 || !vlox_probe_read_stamp(lines.line[2], &stamp)) continue;
            // Written before the rtt test, so a caller without rtt still gets the last stamp; the
            // loop then drains the socket and returns 0.
            if (echo) *echo = stamp;
            if (!rtt) continue;
            const int32_t measured = vlox_probe_round_trip(stamp, vlox_os_monotonic_ms());
            if (measured < 0) continue;
            *rtt = measured;
            if (sender) *sender = from;
            return 1;
        }
    }
}

int vlox_rtt_probe_pump(VLoxRttProbe *p, int32_t *rtt) { return vlox_rtt_probe_pump_ex(p, rtt, nullptr); }

int vlox_rtt_probe_once(const char *peer, int timeout_ms, int32_t *rtt) {
    VLoxRttProbe *p = nullptr;
    if (vlox_rtt_probe_open(&p, nullptr) != 0) return 0;
    int got = 0;
    if (vlox_rtt_probe_set_peer(p, peer) == 0 && vlox_rtt_probe_ping(p) == 0) {
        const uint64_t end = vlox_os_monotonic_ms() + uint64_t(timeout_ms < 1 ? 1 : timeout_ms);
        int32_t measured = -1;
        // Pumps before waiting, then sleeps at most 5 ms at a time so the deadline is checked
        // often. The PING is not repeated, so losing it or its PONG ends in 0.
        while (!got && vlox_os_monotonic_ms() < end) {
            got = vlox_rtt_probe_pump(p, &measured) == 1;
            if (!got) vlox_os_poll_recv(p->socket, 5);
        }
        if (got && rtt) *rtt = measured;
    }
    vlox_rtt_probe_close(&p);
    return got ? 1 : 0;
}
