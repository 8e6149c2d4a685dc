#include "netplay/transport/vlox_transport.h"

#include <cstring>

#include "netplay/transport/vlox_netsim.h"
#include "netplay/transport/vlox_protocol.h"

namespace {

// Room for one state-transfer window (262,144 bytes of datagrams in flight).
// Linux charges every datagram its whole kernel buffer (over 2 KiB for a full
// 1,150-byte chunk) against the receive buffer, so a 262,144-byte buffer
// holds well under a window and drops the rest; four times that holds one.
constexpr int kRecvBufferBytes = 4 * 262144;
constexpr int kHubMinDatagram = 14;

bool same_addr(const sockaddr_in &a, const sockaddr_in &b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Address reuse stays off: two UDP sockets that both set it on Linux share
// one port and split its datagrams, so two matches on one machine would
// steal each other's input. A port in use is a clear bind failure instead.
int lan_bind_socket(VLoxTransport *t, const char *bind_text) {
    vlox_transport_shutdown(t);
    vlox_os_startup();
    char host[256];
    uint16_t port = 0;
    sockaddr_in addr{};
    if (vlox_os_parse_hostport(bind_text, host, sizeof host, &port) != 0) return -1;
    if (vlox_os_resolve_sockaddr(host, port, &addr) != 0) return -1;
    VLoxSocket s = vlox_os_socket_create_dgram();
    if (!vlox_os_socket_valid(s)) return -1;
    vlox_os_setsockopt_recvbuf(s, kRecvBufferBytes);
    if (vlox_os_bind(s, &addr) != 0 || vlox_os_set_nonblocking(s) != 0) {
        vlox_os_socket_destroy(&s);
        return -1;
    }
    t->socket = s;
    t->kind = VLOX_TRANSPORT_UDP;
    return 0;
}

void fail_start(VLoxTransport *t) {
    vlox_os_socket_destroy(&t->socket);
    t->kind = VLOX_TRANSPORT_NONE;
}

// The hub learns a seat's address from a datagram of this session that names
// its sender, then relays it to every other known seat.
void hub_learn_and_relay(VLoxTransport *t, const uint8_t *data, int n, const sockaddr_in &src) {
    if (n < kHubMinDatagram) return;
    VLoxMessage m;
    if (vlox_proto_decode(data, n, t->hub_magic, &m) != 0 || m.session_id != t->hub_session_id) return;
    if (m.type != VLOX_MSG_START && m.type != VLOX_MSG_DELAY_SYNC && data[10] < kVLoxHubSeats) {
        t->seat_addr[data[10]] = src;
        t->seat_known[data[10]] = 1;
    }
    for (int s = 0; s < kVLoxHubSeats; s++)
        if (t->seat_known[s] && !same_addr(t->seat_addr[s], src)) vlox_os_sendto(t->socket, data, n, &t->seat_addr[s]);
}

// One datagram from the socket or the agent, after the peer filter and the
// hub's relaying: its length, 0 when none waits, -1 on error.
int receive_one(VLoxTransport *t, uint8_t *buf, int cap, sockaddr_in *src) {
    std::memset(src, 0, sizeof *src);
    if (t->kind == VLOX_TRANSPORT_ICE) return t->ice_recv ? t->ice_recv(t->ice_agent, buf, cap) : 0;
    if (t->kind != VLOX_TRANSPORT_UDP || !buf || cap <= 0) return -1;
    for (;;) {
        int would_block = 0;
        const int n = vlox_os_recvfrom(t->socket, buf, cap, src, &would_block);
        if (n < 0) return would_block ? 0 : -1;
        if (n == 0) return 0;
        if (!t->hub && t->peer_known && !same_addr(*src, t->peer_addr)) continue;  // a stranger
        if (t->hub) hub_learn_and_relay(t, buf, n, *src);
        return n;
    }
}

void note_source(VLoxTransport *t, const sockaddr_in &src) {
    if (t->kind != VLOX_TRANSPORT_UDP || t->hub || t->peer_known || !t->learn_from_first) return;
    t->learned_addr = src;
    t->learned_pending = 1;
}

int receive_simulated(VLoxTransport *t, uint8_t *buf, int cap) {
    vlox_netsim_heartbeat(t->sim);
    uint8_t held[kVLoxMaxDatagram];
    sockaddr_in src{};
    int n = 0;
    while ((n = receive_one(t, held, sizeof held, &src)) > 0) {
        if (vlox_netsim_hold(t->sim, held, n, &src)) continue;
        if (n > cap) continue;  // does not fit: discarded
        std::memcpy(buf, held, size_t(n));
        note_source(t, src);
        return n;
    }
    const int due = vlox_netsim_due(t->sim, buf, cap, &src);
    if (due > 0) {
        note_source(t, src);
        return due;
    }
    return n < 0 ? -1 : 0;
}

}  // namespace

void vlox_transport_init(VLoxTransport *t) {
    if (!t) return;
    std::memset(t, 0, sizeof *t);
    t->socket = kVLoxInvalidSocket;
}

void vlox_transport_shutdown(VLoxTransport *t) {
    if (!t) return;
    if (t->kind == VLOX_TRANSPORT_UDP || vlox_os_socket_valid(t->socket)) vlox_os_socket_destroy(&t->socket);
    vlox_netsim_destroy(t->sim);
    vlox_transport_init(t);
}

int vlox_transport_start_lan(VLoxTransport *t, const char *bind_text, const char *peer_text) {
    if (!t) return -1;
    if (lan_bind_socket(t, bind_text) != 0) return -1;
    if (!peer_text || !*peer_text) {
        t->learn_from_first = 1;
        return 0;
    }
    char host[256];
    uint16_t port = 0;
    if (vlox_os_parse_hostport(peer_text, host, sizeof host, &port) != 0 || port == 0 ||
        vlox_os_resolve_sockaddr(host, port, &t->peer_addr) != 0) {
        fail_start(t);
        return -1;
    }
    t->peer_known = 1;
    return 0;
}

int vlox_transport_start_lan_hub(VLoxTransport *t, const char *bind_text, uint32_t magic, uint32_t session_id) {
    if (!t) return -1;
    if (lan_bind_socket(t, bind_text) != 0) return -1;
    t->hub = 1;
    t->hub_magic = magic;
    t->hub_session_id = session_id;
    return 0;
}

void vlox_transport_bind_ice(VLoxTransport *t, int (*send)(void *, const uint8_t *, int),
                             int (*recv)(void *, uint8_t *, int), void *agent) {
    if (!t) return;
    vlox_transport_shutdown(t);
    t->kind = VLOX_TRANSPORT_ICE;
    t->ice_send = send;
    t->ice_recv = recv;
    t->ice_agent = agent;
}

int vlox_transport_send(VLoxTransport *t, const uint8_t *data, int length) {
    if (!t || !data || length <= 0) return -1;
    if (t->kind == VLOX_TRANSPORT_ICE) return t->ice_send ? t->ice_send(t->ice_agent, data, length) : -1;
    if (t->kind != VLOX_TRANSPORT_UDP) return -1;
    if (!t->hub) return t->peer_known ? vlox_os_sendto(t->socket, data, length, &t->peer_addr) : -1;
    int sent = 0;
    for (int s = 1; s < kVLoxHubSeats; s++) {  // never to seat 0: the hub itself
        if (!t->seat_known[s]) continue;
        const int n = vlox_os_sendto(t->socket, data, length, &t->seat_addr[s]);
        if (n >= 0) sent = n;
    }
    return sent;
}

int vlox_transport_recv(VLoxTransport *t, uint8_t *buf, int cap) {
    if (!t || t->kind == VLOX_TRANSPORT_NONE) return -1;
    if (!t->sim_tried) {
        t->sim_tried = 1;
        t->sim = vlox_netsim_create();
    }
    if (t->sim) return receive_simulated(t, buf, cap);
    sockaddr_in src{};
    const int n = receive_one(t, buf, cap, &src);
    if (n > 0) note_source(t, src);
    return n;
}

void vlox_transport_accept_pending_peer(VLoxTransport *t) {
    if (!t || !t->learn_from_first || t->peer_known || !t->learned_pending) return;
    t->peer_addr = t->learned_addr;
    t->peer_known = 1;
    t->learned_pending = 0;
}
