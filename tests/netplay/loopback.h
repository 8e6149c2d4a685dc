#pragma once
// Loopback UDP endpoints for the transport tests: plain sockets bound to
// 127.0.0.1 on a port the system picks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "netplay/transport/vlox_platform.h"

struct LoopbackEndpoint {
    VLoxSocket socket = kVLoxInvalidSocket;
    sockaddr_in addr{};

    LoopbackEndpoint() {
        socket = vlox_os_socket_create_dgram();
        vlox_os_resolve_sockaddr("127.0.0.1", 0, &addr);
        vlox_os_bind(socket, &addr);
        vlox_os_set_nonblocking(socket);
        socklen_t len = sizeof addr;
        getsockname(int(socket), reinterpret_cast<sockaddr *>(&addr), &len);
    }
    ~LoopbackEndpoint() { vlox_os_socket_destroy(&socket); }
    LoopbackEndpoint(const LoopbackEndpoint &) = delete;
    LoopbackEndpoint &operator=(const LoopbackEndpoint &) = delete;

    uint16_t port() const { return ntohs(addr.sin_port); }
    std::string hostport() const { return "127.0.0.1:" + std::to_string(port()); }
    int send_to(const sockaddr_in &to, const uint8_t *data, int n) { return vlox_os_sendto(socket, data, n, &to); }
    // Waits briefly for one datagram; its length, or -1 when none came.
    int receive(uint8_t *buf, int cap, int wait_ms = 200) {
        if (vlox_os_poll_recv(socket, wait_ms) != 1) return -1;
        return vlox_os_recvfrom(socket, buf, cap, nullptr, nullptr);
    }
};

// The bound address of a socket (the transport's own).
inline sockaddr_in socket_address(VLoxSocket s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(int(s), reinterpret_cast<sockaddr *>(&a), &len);
    if (a.sin_addr.s_addr == htonl(INADDR_ANY)) a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
