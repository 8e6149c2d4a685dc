/*
 * Tests local UDP ports by briefly binding a socket, and reads or rewrites the port in an endpoint
 * text. The availability check, the port search and the guest bind text rest on the same probe,
 * which also marks the socket layer as started. Nothing reserves a port reported as free, so a
 * later bind can still fail.
 */
#include "launcher/model/launcher_udp.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> s_started{false};

bool probe(int port) {
    lng_net_startup();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(uint16_t(port));
    const bool bound = bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return bound;
}

bool valid_port(long port) { return port >= 1 && port <= 65535; }

}  // namespace

// The atomic exchange lets exactly one caller see 0, even when several threads arrive together.
int lng_net_startup() { return s_started.exchange(true) ? 1 : 0; }

int launcher_udp_port_available(int port) { return valid_port(port) && probe(port) ? 1 : 0; }

int launcher_udp_find_free_port(int start, int count) {
    if (!valid_port(start)) start = 7777;
    if (count <= 0) count = 32;
    // With start 65530 and count 32, only the six ports up to 65535 are tried.
    for (long port = start; port < long(start) + count && port <= 65535; port++)
        if (probe(int(port))) return int(port);
    return -1;
}

int launcher_udp_prepare_guest_bind(char *out, size_t size) {
    if (!out || size < 16) return -1;
    const int port = launcher_udp_find_free_port(7778, 32);
    if (port < 0) return -1;
    const int n = std::snprintf(out, size, "0.0.0.0:%d", port);
    return n >= 0 && size_t(n) < size ? 0 : -1;
}

int launcher_endpoint_port(const char *endpoint) {
    const char *colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    if (!colon) return 7777;
    // Leading digits as strtol reads them; anything out of range is the default.
    errno = 0;
    // "host:" without digits reads as 0, which the range check turns into 7777; "host:80x" reads
    // as 80.
    const long port = std::strtol(colon + 1, nullptr, 10);
    return errno == 0 && valid_port(port) ? int(port) : 7777;
}

int launcher_endpoint_set_port(char *endpoint, size_t size, int port) {
    if (!endpoint || size <= 3 || !valid_port(port)) return -1;
    char host[64];
    const char *colon = std::strrchr(endpoint, ':');
    const size_t host_len = colon ? size_t(colon - endpoint) : std::strlen(endpoint);
    // The host is copied out first, since snprintf must not read from the buffer it is writing.
    std::snprintf(host, sizeof host, "%.*s", int(host_len < 63 ? host_len : 63), endpoint);
    const int n = std::snprintf(endpoint, size, "%s:%d", host[0] ? host : "0.0.0.0", port);
    return n >= 0 && size_t(n) < size ? 0 : -1;
}
