#pragma once
// The host's own IPv4 addresses, ranked so the first row is the one the host
// would use towards public addresses, and three small UDP port helpers.
// Any thread may call these.
#include <cstddef>
#include <cstdint>

struct VLoxIpv4Candidate {
    char address[16];  // "%u.%u.%u.%u"
    char name[128];    // interface name, UTF-8
};

// One address of an interface that is up, in host byte order.
struct VLoxIpv4RawCandidate {
    uint32_t address;
    char name[128];
};

// A growing array of raw rows: starts at 16 and doubles when full.
struct VLoxIpv4RawList {
    VLoxIpv4RawCandidate *rows;
    size_t count;
    size_t capacity;
};

// Appends one row (the name is cut to 127 bytes; null or empty reads
// "Unnamed interface"). 0, or -1 when the array cannot grow.
int vlox_ipv4_raw_append(VLoxIpv4RawList *list, uint32_t address, const char *name);

// Where the enumeration takes its rows and the route-preferred address from
// (0: none). 0, or -1 when the query failed. The system's source reads the
// interfaces with getifaddrs and probes the route with a connected UDP socket.
using VLoxIpv4Source = int (*)(VLoxIpv4RawList *list, uint32_t *preferred, void *user);
// Installs a source; null restores the system's.
void vlox_ipv4_set_source(VLoxIpv4Source source, void *user);
int vlox_ipv4_system_source(VLoxIpv4RawList *list, uint32_t *preferred, void *user);

// The number of distinct addresses (the first `capacity` rows are written),
// 0 when none, -1 on failure or a null out with capacity > 0.
int vlox_ipv4_enumerate(VLoxIpv4Candidate *out, size_t capacity);
// Drops 0.x and 224.x and above, ranks (route-preferred first, then private,
// shared, public, link-local, loopback; then address; then name) and keeps
// each address once. Results as vlox_ipv4_enumerate.
int vlox_ipv4_normalize_candidates(const VLoxIpv4RawCandidate *raw, size_t count, uint32_t preferred,
                                   VLoxIpv4Candidate *out, size_t capacity);
// The rank class of a host-order address: 0 private, 1 shared, 2 public,
// 3 link-local, 4 loopback.
int vlox_ipv4_class(uint32_t address);

// 1 when a UDP socket binds to 0.0.0.0:port (1..65535), else 0.
int vlox_udp_port_available(int port);
// The first bindable port of start .. start+span-1 (start outside 1..65535
// means 7777, span <= 0 means 32; nothing above 65535 is tried), or -1.
int vlox_udp_find_free_port(int start, int span);
// Rewrites "host:port" text with a new port; an empty host reads "0.0.0.0".
// -1 on bad arguments, a host over 63 characters or a result that does not fit.
int vlox_endpoint_set_port(char *text, size_t size, int port);
