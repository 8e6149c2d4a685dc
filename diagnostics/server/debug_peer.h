#pragma once
// Who may talk to the debug server: any local user can connect to a loopback
// port, so a connection is served only when its peer socket belongs to this
// process's effective user. The owner of the peer's socket is asked of the
// kernel (sock_diag netlink, an exact look-up; /proc/net/tcp when that is not
// available), through a lookup tests can replace.
#include <cstdint>

// A connection as the server sees it; addresses in network order, ports in host order.
struct DebugPeer {
    uint32_t peer_addr;
    uint16_t peer_port;
    uint32_t local_addr;
    uint16_t local_port;
};
// The uid owning the peer's socket; false when none is found.
using DebugPeerUidLookup = bool (*)(const DebugPeer &peer, uint32_t *uid);
bool debug_peer_uid_from_kernel(const DebugPeer &peer, uint32_t *uid);
// Null puts the kernel lookup back.
void debug_peer_set_uid_lookup(DebugPeerUidLookup lookup);
bool debug_peer_is_our_user(const DebugPeer &peer);
