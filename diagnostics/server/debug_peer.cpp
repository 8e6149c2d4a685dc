#include "diagnostics/server/debug_peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<DebugPeerUidLookup> s_lookup{debug_peer_uid_from_kernel};

// The exact socket look-up of sock_diag: the peer's socket is the one whose
// source is the peer's address and whose destination is ours.
bool uid_from_sock_diag(const DebugPeer &p, uint32_t *uid) {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return false;
    struct {
        nlmsghdr nl;
        inet_diag_req_v2 req;
    } msg{};
    msg.nl.nlmsg_len = sizeof msg;
    msg.nl.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nl.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = AF_INET;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    msg.req.id.idiag_sport = htons(p.peer_port);
    msg.req.id.idiag_dport = htons(p.local_port);
    msg.req.id.idiag_src[0] = p.peer_addr;
    msg.req.id.idiag_dst[0] = p.local_addr;
    msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool found = false;
    if (send(fd, &msg, sizeof msg, 0) == (ssize_t)sizeof msg) {
        alignas(nlmsghdr) char buf[8192];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        for (nlmsghdr *h = (nlmsghdr *)buf; n > 0 && NLMSG_OK(h, (unsigned)n); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
            const inet_diag_msg *m = (const inet_diag_msg *)NLMSG_DATA(h);
            if (m->id.idiag_sport == htons(p.peer_port) && m->id.idiag_src[0] == p.peer_addr) {
                *uid = m->idiag_uid;
                found = true;
                break;
            }
        }
    }
    close(fd);
    return found;
}

// /proc/net/tcp lists every TCP socket with its owner (slow on a busy host).
// Both ends must match, as in the look-up above: another socket may share the
// peer's address and port (a listener, or a connection elsewhere).
bool uid_from_proc(const DebugPeer &p, uint32_t *uid) {
    FILE *f = std::fopen("/proc/net/tcp", "re");
    if (!f) return false;
    char line[512];
    bool found = false;
    if (!std::fgets(line, sizeof line, f)) line[0] = 0;  // the heading
    while (!found && std::fgets(line, sizeof line, f)) {
        unsigned local_addr = 0, local_port = 0, remote_addr = 0, remote_port = 0, owner = 0;
        // sl: local rem st tx:rx tr:when retrnsmt uid
        if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %*X %*X:%*X %*X:%*X %*X %u", &local_addr, &local_port,
                        &remote_addr, &remote_port, &owner) == 5 &&
            local_addr == p.peer_addr && local_port == p.peer_port && remote_addr == p.local_addr &&
            remote_port == p.local_port) {
            *uid = owner;
            found = true;
        }
    }
    std::fclose(f);
    return found;
}

}  // namespace

bool debug_peer_uid_from_kernel(const DebugPeer &peer, uint32_t *uid) {
    return uid_from_sock_diag(peer, uid) || uid_from_proc(peer, uid);
}

void debug_peer_set_uid_lookup(DebugPeerUidLookup lookup) {
    s_lookup.store(lookup ? lookup : debug_peer_uid_from_kernel);
}

bool debug_peer_is_our_user(const DebugPeer &peer) {
    uint32_t uid = 0;
    return s_lookup.load()(peer, &uid) && uid == (uint32_t)geteuid();
}
