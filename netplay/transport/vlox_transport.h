#pragma once
// Moves whole datagrams between the local session and its peers: one UDP
// socket to one known peer (LAN direct), one UDP socket on which the host
// relays between its clients (LAN hub), or an ICE agent. The session owns one
// transport and calls only send, receive and accept-pending-peer on it.
// Used only by the thread that pumps the session.
#include <netinet/in.h>
#include <cstdint>

#include "netplay/transport/vlox_platform.h"

struct VLoxNetSim;

enum VLoxTransportKind : int { VLOX_TRANSPORT_NONE = 0, VLOX_TRANSPORT_UDP = 1, VLOX_TRANSPORT_ICE = 2 };

constexpr int kVLoxHubSeats = 8;

struct VLoxTransport {
    int kind;
    VLoxSocket socket;
    sockaddr_in peer_addr;
    sockaddr_in learned_addr;
    uint8_t peer_known;
    uint8_t learned_pending;
    uint8_t learn_from_first;
    uint8_t hub;
    uint8_t seat_known[kVLoxHubSeats];
    sockaddr_in seat_addr[kVLoxHubSeats];
    int (*ice_send)(void *agent, const uint8_t *data, int length);
    int (*ice_recv)(void *agent, uint8_t *buf, int cap);
    void *ice_agent;
    VLoxNetSim *sim;
    uint8_t sim_tried;
    uint32_t hub_magic;
    uint32_t hub_session_id;
};

void vlox_transport_init(VLoxTransport *t);
// Closes the socket, releases the link simulator, clears everything.
void vlox_transport_shutdown(VLoxTransport *t);
// Binds bind_text ("host:port"); an empty or null peer listens and learns
// its peer from the first accepted datagram. 0 or -1 (kind none).
int vlox_transport_start_lan(VLoxTransport *t, const char *bind_text, const char *peer_text);
// Binds and relays between the seats it learns, for datagrams of this magic
// and session id only.
int vlox_transport_start_lan_hub(VLoxTransport *t, const char *bind_text, uint32_t magic, uint32_t session_id);
// Binds the ICE agent's operations (the session's ICE start).
void vlox_transport_bind_ice(VLoxTransport *t, int (*send)(void *, const uint8_t *, int),
                             int (*recv)(void *, uint8_t *, int), void *agent);
// Byte count or -1 (a hub: the last successful send, 0 when none).
int vlox_transport_send(VLoxTransport *t, const uint8_t *data, int length);
// One datagram's length, 0 when none is waiting, -1 on error.
int vlox_transport_recv(VLoxTransport *t, uint8_t *buf, int cap);
// A listener adopts the learned sender as its peer; the session calls it
// after a datagram passed decoding and its session check.
void vlox_transport_accept_pending_peer(VLoxTransport *t);
