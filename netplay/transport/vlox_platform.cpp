/*
 * Gives the transport thin wrappers over the Linux calls for UDP sockets, clocks, sleep, polling
 * and random bytes, plus parsing and lookup of IPv4 addresses. A socket travels as a 64-bit handle
 * and is narrowed to a descriptor at the system call. Two replaceable sources can divert traffic
 * and time: with hooks installed, receives and sends go to them instead of the socket, and an
 * installed clock source replaces the monotonic clock. Sleep, wall time and polling keep using the
 * system even then.
 */
#include "netplay/transport/vlox_platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

uint64_t (*s_mono_source)(void *) = nullptr;
void *s_mono_user = nullptr;
// Held by pointer, not copied: the hooks must stay alive until they are replaced or removed.
const VLoxDatagramHooks *s_datagram_hooks = nullptr;

// The invalid handle, all 64 bits set, narrows to -1, so a system call given it fails with EBADF.
int fd_of(VLoxSocket s) { return int(s); }

int set_flag(VLoxSocket s, int option, int value) {
    return setsockopt(fd_of(s), SOL_SOCKET, option, &value, sizeof value);
}

}  // namespace

int vlox_os_startup() { return 0; }

int vlox_os_socket_valid(VLoxSocket s) { return s != kVLoxInvalidSocket ? 1 : 0; }

VLoxSocket vlox_os_socket_create_dgram() {
    vlox_os_startup();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd < 0 ? kVLoxInvalidSocket : VLoxSocket(fd);
}

void vlox_os_socket_destroy(VLoxSocket *s) {
    if (!s) return;
    if (vlox_os_socket_valid(*s)) close(fd_of(*s));
    *s = kVLoxInvalidSocket;
}

int vlox_os_setsockopt_reuseaddr(VLoxSocket s, int flag) { return set_flag(s, SO_REUSEADDR, flag != 0); }
int vlox_os_setsockopt_broadcast(VLoxSocket s, int flag) { return set_flag(s, SO_BROADCAST, flag != 0); }
int vlox_os_setsockopt_recvbuf(VLoxSocket s, int bytes) { return set_flag(s, SO_RCVBUF, bytes); }

int vlox_os_bind(VLoxSocket s, const sockaddr_in *addr) {
    return bind(fd_of(s), reinterpret_cast<const sockaddr *>(addr), sizeof *addr);
}

int vlox_os_set_nonblocking(VLoxSocket s) {
    // The current flags are read first, as F_SETFL replaces the whole set and would otherwise
    // clear the others.
    const int flags = fcntl(fd_of(s), F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl(fd_of(s), F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

void vlox_os_set_datagram_hooks(const VLoxDatagramHooks *hooks) { s_datagram_hooks = hooks; }

int vlox_os_recvfrom(VLoxSocket s, void *buf, int cap, sockaddr_in *src, int *would_block) {
    if (would_block) *would_block = 0;
    if (s_datagram_hooks) return s_datagram_hooks->recv(s, buf, cap, src, would_block, s_datagram_hooks->user);
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // A datagram longer than cap is cut to cap and its rest is lost. An empty datagram gives 0,
    // which is a success and not an end of stream.
    const ssize_t n =
        recvfrom(fd_of(s), buf, size_t(cap > 0 ? cap : 0), 0, reinterpret_cast<sockaddr *>(&from), &from_len);
    if (n < 0) {
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return -1;
    }
    if (src) *src = from;
    return int(n);
}

int vlox_os_sendto(VLoxSocket s, const void *data, int len, const sockaddr_in *dst) {
    if (s_datagram_hooks) return s_datagram_hooks->send(s, data, len, dst, s_datagram_hooks->user);
    const ssize_t n =
        sendto(fd_of(s), data, size_t(len), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(dst), sizeof *dst);
    return n < 0 ? -1 : int(n);
}

uint64_t vlox_os_monotonic_ms() {
    if (s_mono_source) return s_mono_source(s_mono_user);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void vlox_os_set_monotonic_source(uint64_t (*source)(void *user), void *user) {
    s_mono_source = source;
    s_mono_user = user;
}

uint64_t vlox_os_wall_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void vlox_os_sleep_micros(uint32_t micros) {
    if (micros == 0) return;
    timespec due{};
    // The deadline is absolute, so a sleep cut short by a signal goes on to the same moment
    // instead of starting over. From 10.7 s, 1,500,000 microseconds give 11 s and 1,200,000,000
    // ns, carried to 12.2 s; tv_nsec has to stay below one second.
    clock_gettime(CLOCK_MONOTONIC, &due);
    due.tv_sec += micros / 1000000;
    due.tv_nsec += long(micros % 1000000) * 1000;
    if (due.tv_nsec >= 1000000000L) {
        due.tv_sec++;
        due.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {}
}

int vlox_os_poll_recv(VLoxSocket s, int timeout_ms) {
    if (!vlox_os_socket_valid(s)) return -1;
    pollfd p{fd_of(s), POLLIN, 0};
    const int r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0) return -1;
    if (r == 0) return 0;
    return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ? 1 : 0;
}

int vlox_os_last_error() { return errno; }

int vlox_os_random_bytes(void *buf, size_t len) {
    if (len == 0) return 0;
    if (!buf) return -1;
    auto *p = static_cast<uint8_t *>(buf);
    while (len > 0) {
        // getrandom may fill only part of a large request or stop on a signal, so the loop goes on
        // from the first unfilled byte.
        const ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        len -= size_t(n);
    }
    return 0;
}

int vlox_os_parse_hostport(const char *text, char *host, size_t host_size, uint16_t *port) {
    if (!text || !port) return -1;
    const char *colon = std::strrchr(text, ':');
    if (!colon) return -1;
    const size_t host_len = size_t(colon - text);
    const char *digits = colon + 1;
    if (!*digits) return -1;
    uint32_t value = 0;
    for (const char *d = digits; *d; d++) {
        if (*d < '0' || *d > '9') return -1;
        value = value * 10 + uint32_t(*d - '0');
        // Tested per digit, so a long run of digits stops here before value can overflow 32 bits.
        if (value > 65535) return -1;
    }
    if (host) {
        const char *h = host_len ? text : "0.0.0.0";
        const size_t n = host_len ? host_len : 7;
        if (n >= host_size) return -1;
        std::memcpy(host, h, n);
        host[n] = 0;
    }
    *port = uint16_t(value);
    return 0;
}

int vlox_os_resolve_sockaddr(const char *host, uint16_t port, sockaddr_in *out) {
    if (!out) return -1;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (!host || !*host || std::strcmp(host, "0.0.0.0") == 0) {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    if (inet_pton(AF_INET, host, &out->sin_addr) == 1) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return -1;
    int rc = -1;
    // The first IPv4 result wins. When the lookup fails, out keeps its family and port with a zero
    // address, so callers must go by the return code.
    for (addrinfo *a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
        out->sin_addr = reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr;
        rc = 0;
        break;
    }
    freeaddrinfo(found);
    return rc;
}
