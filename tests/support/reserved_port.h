#pragma once
// A TCP port on 127.0.0.1 held for a server that binds it with SO_REUSEADDR.
// The holder binds port 0 with SO_REUSEADDR and keeps the socket bound but
// not listening: no other bind, and no outgoing connection's own port, can
// take the port meanwhile, while a server that sets SO_REUSEADDR may still
// bind and listen on it. Picking a free port and closing it instead leaves a
// gap in which any process may take it first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace psx_test {

class ReservedLoopbackPort {
public:
    ReservedLoopbackPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        int one = 1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~ReservedLoopbackPort() { release(); }
    ReservedLoopbackPort(const ReservedLoopbackPort &) = delete;
    ReservedLoopbackPort &operator=(const ReservedLoopbackPort &) = delete;

    // The held port; 0 when none could be had.
    uint16_t port() const { return port_; }
    // Lets the port go (once its server listens, the server holds it).
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace psx_test
