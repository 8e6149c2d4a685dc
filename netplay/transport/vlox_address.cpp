/*
 * Lists the host's IPv4 addresses in ranked order, tests UDP ports and rewrites the port of an
 * endpoint text. An enumeration asks the current source for raw rows and a preferred address, then
 * filters, ranks, merges and formats them, and frees the rows itself. The source is the system's
 * interfaces unless vlox_ipv4_set_source has put another in its place, and that choice is the only
 * state kept between calls. Addresses stay in host byte order until they become text.
 */
#include "netplay/transport/vlox_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/transport/vlox_platform.h"
#include "platform/psx_host_interfaces.h"

namespace {

// Any stable public address serves the route probe: the connect only asks the
// routing table which local address would be used; no datagram is sent.
constexpr const char *kRouteProbeAddress = "8.8.8.8";
constexpr uint16_t kRouteProbePort = 53;
constexpr size_t kRawFirstRows = 16;
constexpr const char *kUnnamed = "Unnamed interface";

VLoxIpv4Source s_source = vlox_ipv4_system_source;
void *s_source_user = nullptr;

struct RankedCandidate {
    VLoxIpv4RawCandidate raw;
    int preferred;
    int cls;
};

// The preferred mark and the class depend only on the address, so equal addresses tie on both and
// end up adjacent, which the merging of duplicates relies on.
bool ranked_candidate_less(const RankedCandidate &a, const RankedCandidate &b) {
    if (a.preferred != b.preferred) return a.preferred > b.preferred;
    if (a.cls != b.cls) return a.cls < b.cls;
    if (a.raw.address != b.raw.address) return a.raw.address < b.raw.address;
    return std::strcmp(a.raw.name, b.raw.name) < 0;
}

// Leaves out first octets 0 and 224 upwards, the latter being multicast and reserved. Loopback
// passes and is ranked low by its class 4.
bool listable(uint32_t address) {
    const uint32_t first = address >> 24;
    return first >= 1 && first <= 223;
}

void format_address(uint32_t a, char out[16]) {
    std::snprintf(out, 16, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

// The local address the routing table picks towards a public address, or 0.
uint32_t route_preferred_address() {
    VLoxSocket s = vlox_os_socket_create_dgram();
    if (!vlox_os_socket_valid(s)) return 0;
    sockaddr_in target{};
    uint32_t found = 0;
    if (vlox_os_resolve_sockaddr(kRouteProbeAddress, kRouteProbePort, &target) == 0 &&
        connect(int(s), reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        // Any failure on the way leaves found at 0, which the ranking takes as no preference.
        if (getsockname(int(s), reinterpret_cast<sockaddr *>(&local), &len) == 0) found = ntohl(local.sin_addr.s_addr);
    }
    vlox_os_socket_destroy(&s);
    return found;
}

}  // namespace

int vlox_ipv4_raw_append(VLoxIpv4RawList *list, uint32_t address, const char *name) {
    if (!list) return -1;
    if (list->count == list->capacity) {
        // Capacity goes 16, 32, 64 and so on; the checks catch a doubling or a byte count that
        // would wrap. If realloc fails, the old rows stay in the list for its owner to free.
        const size_t grown = list->capacity ? list->capacity * 2 : kRawFirstRows;
        if (grown < list->capacity || grown > SIZE_MAX / sizeof(VLoxIpv4RawCandidate)) return -1;
        void *rows = std::realloc(list->rows, grown * sizeof(VLoxIpv4RawCandidate));
        if (!rows) return -1;
        list->rows = static_cast<VLoxIpv4RawCandidate *>(rows);
        list->capacity = grown;
    }
    VLoxIpv4RawCandidate &row = list->rows[list->count++];
    row.address = address;
    std::snprintf(row.name, sizeof row.name, "%s", name && *name ? name : kUnnamed);
    return 0;
}

int vlox_ipv4_system_source(VLoxIpv4RawList *list, uint32_t *preferred, void *) {
    int rc = 0;
    const bool listed = psx_host_interfaces([&](const PsxHostInterface &i) {
        if (i.has_ipv4 && i.up) rc = vlox_ipv4_raw_append(list, i.ipv4, i.name);
        return rc == 0;
    });
    if (!listed) return -1;
    if (rc == 0 && preferred) *preferred = route_preferred_address();
    return rc;
}

void vlox_ipv4_set_source(VLoxIpv4Source source, void *user) {
    s_source = source ? source : vlox_ipv4_system_source;
    s_source_user = source ? user : nullptr;
}

int vlox_ipv4_class(uint32_t a) {
    if ((a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8) return 0;
    // 0x6440 is the first 16 bits of the range, and the shift leaves its 10 prefix bits, 401.
    // After a first octet of 100, second octets 64 to 127 match; 128 gives 402 and does not.
    if ((a >> 22) == (0x6440u >> 6)) return 1;  // 100.64.0.0/10
    if ((a >> 16) == 0xA9FE) return 3;
    if ((a >> 24) == 127) return 4;
    return 2;
}

int vlox_ipv4_enumerate(VLoxIpv4Candidate *out, size_t capacity) {
    if (!out && capacity > 0) return -1;
    VLoxIpv4RawList list{};
    uint32_t preferred = 0;
    int rc = s_source(&list, &preferred, s_source_user);
    if (rc == 0) rc = vlox_ipv4_normalize_candidates(list.rows, list.count, preferred, out, capacity);
    std::free(list.rows);
    return rc;
}

// Returns how many distinct addresses there are, even beyond capacity, so a null out with capacity
// 0 asks for the count alone. The limit on count keeps that result within an int.
int vlox_ipv4_normalize_candidates(const VLoxIpv4RawCandidate *raw, size_t count, uint32_t preferred,
                                   VLoxIpv4Candidate *out, size_t capacity) {
    if (count > 2147483647u || (!raw && count > 0) || (!out && capacity > 0)) return -1;
    RankedCandidate *ranked =
        count ? static_cast<RankedCandidate *>(std::malloc(count * sizeof(RankedCandidate))) : nullptr;
    if (count && !ranked) return -1;
    size_t kept = 0;
    for (size_t i = 0; i < count; i++) {
        if (!listable(raw[i].address)) continue;
        RankedCandidate &r = ranked[kept++];
        r.raw = raw[i];
        // A source may have filled the name without a terminator, and both strcmp and the
        // formatting need one.
        r.raw.name[sizeof r.raw.name - 1] = 0;
        r.preferred = preferred != 0 && raw[i].address == preferred ? 1 : 0;
        r.cls = vlox_ipv4_class(raw[i].address);
    }
    if (kept > 1) std::sort(ranked, ranked + kept, ranked_candidate_less);
    int distinct = 0;
    uint32_t last = 0;
    for (size_t i = 0; i < kept; i++) {
        // The sort puts equal addresses side by side, the first name first.
        if (distinct > 0 && ranked[i].raw.address == last) continue;
        last = ranked[i].raw.address;
        if (size_t(distinct) < capacity) {
            format_address(ranked[i].raw.address, out[distinct].address);
            std::snprintf(out[distinct].name, sizeof out[distinct].name, "%s", ranked[i].raw.name);
        }
        distinct++;
    }
    std::free(ranked);
    return distinct;
}

int vlox_udp_port_available(int port) {
    if (port < 1 || port > 65535) return 0;
    VLoxSocket s = vlox_os_socket_create_dgram();
    if (!vlox_os_socket_valid(s)) return 0;
    sockaddr_in any{};
    vlox_os_resolve_sockaddr("0.0.0.0", uint16_t(port), &any);
    // Binding is the test: the port counts as free if the any-address accepts it. The socket is
    // closed again, so nothing is reserved for the caller.
    const int ok = vlox_os_bind(s, &any) == 0 ? 1 : 0;
    vlox_os_socket_destroy(&s);
    return ok;
}

int vlox_udp_find_free_port(int start, int span) {
    if (start < 1 || start > 65535) start = 7777;
    if (span <= 0) span = 32;
    // The search stops at the top of the port range: 65530 with a span of 32 tries at most six
    // ports.
    for (int i = 0; i < span && start + i <= 65535; i++)
        if (vlox_udp_port_available(start + i)) return start + i;
    return -1;
}

int vlox_endpoint_set_port(char *text, size_t size, int port) {
    if (!text || size < 4 || port < 1 || port > 65535) return -1;
    const char *colon = std::strrchr(text, ':');
    // The last colon splits host from port. lobby:7000 with port 7777 becomes lobby:7777, and
    // :7000 gets the any-address as its host.
    const size_t host_len = colon ? size_t(colon - text) : std::strlen(text);
    if (host_len > 63) return -1;
    char host[64];
    if (host_len == 0) {
        std::snprintf(host, sizeof host, "0.0.0.0");
    } else {
        std::memcpy(host, text, host_len);
        host[host_len] = 0;
    }
    char result[80];
    const int n = std::snprintf(result, sizeof result, "%s:%d", host, port);
    // The text is untouched until the result is known to fit with its terminator: lobby:7777 has
    // 10 characters and needs a size of 11.
    if (n < 0 || size_t(n) >= size) return -1;
    std::memcpy(text, result, size_t(n) + 1);
    return 0;
}
