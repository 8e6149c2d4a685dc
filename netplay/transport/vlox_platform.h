#pragma once
// The transport library's only road to the operating system: UDP sockets,
// clocks, sleep, readability polls, random bytes and host:port parsing.
// Addresses are IPv4 sockaddr_in records. Any thread may call these.
#include <cstddef>
#include <cstdint>

struct sockaddr_in;

using VLoxSocket = uint64_t;
constexpr VLoxSocket kVLoxInvalidSocket = ~uint64_t(0);

// Nothing to start on this platform; kept so callers read like the protocol's.
int vlox_os_startup();
int vlox_os_socket_valid(VLoxSocket s);
VLoxSocket vlox_os_socket_create_dgram();
// Closes a valid socket and stores the invalid handle; null is ignored.
void vlox_os_socket_destroy(VLoxSocket *s);
int vlox_os_setsockopt_reuseaddr(VLoxSocket s, int flag);
int vlox_os_setsockopt_broadcast(VLoxSocket s, int flag);
int vlox_os_setsockopt_recvbuf(VLoxSocket s, int bytes);
int vlox_os_bind(VLoxSocket s, const sockaddr_in *addr);
int vlox_os_set_nonblocking(VLoxSocket s);
// One receive: the byte count or -1; *would_block is 1 only when no datagram
// was waiting.
int vlox_os_recvfrom(VLoxSocket s, void *buf, int cap, sockaddr_in *src, int *would_block);
int vlox_os_sendto(VLoxSocket s, const void *data, int len, const sockaddr_in *dst);

// A datagram network of a test's own in place of the system's: the sends and
// receives of every socket go to it (the sockets are still made and bound).
struct VLoxDatagramHooks {
    int (*send)(VLoxSocket s, const void *data, int len, const sockaddr_in *dst, void *user);
    int (*recv)(VLoxSocket s, void *buf, int cap, sockaddr_in *src, int *would_block, void *user);
    void *user;
};
// Installs the hooks (null restores the system's sockets).
void vlox_os_set_datagram_hooks(const VLoxDatagramHooks *hooks);

// Milliseconds of the monotonic clock, or of the source a test installed.
uint64_t vlox_os_monotonic_ms();
// Installs a monotonic source (null restores the system clock).
void vlox_os_set_monotonic_source(uint64_t (*source)(void *user), void *user);
uint64_t vlox_os_wall_ms();
// Sleeps the given microseconds (0 returns at once).
void vlox_os_sleep_micros(uint32_t micros);
// 1 when readable, hung up or in error; 0 on time-out; -1 on error or an
// invalid socket. A negative timeout counts as 0.
int vlox_os_poll_recv(VLoxSocket s, int timeout_ms);
int vlox_os_last_error();
// 0 on success (and for length 0); -1 for a null buffer or a failure.
int vlox_os_random_bytes(void *buf, size_t len);
// host:port at the last colon; an empty host gives "0.0.0.0"; port 0..65535.
int vlox_os_parse_hostport(const char *text, char *host, size_t host_size, uint16_t *port);
// An IPv4 address: empty, null or "0.0.0.0" is the any-address; a dotted quad
// directly; any other name through the resolver. 0 or -1.
int vlox_os_resolve_sockaddr(const char *host, uint16_t port, sockaddr_in *out);
