// The address classes the lobby client decides by: endpoint splitting,
// dotted IPv4 hosts, private and loopback names, public IPv4 endpoints.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby/psx_lobby_internal.h"

namespace {

// The decimal number at the start of text, read as far as it goes; -1 when
// there is none. Values past 65535 read as 65536.
long leading_number(const char *text) {
    if (*text < '0' || *text > '9') return -1;
    long v = 0;
    // The value is held at 65536 once it passes 65535, so a long run of digits cannot overflow:
    // "70000" and "99999999999" both end as 65536, which the callers refuse as a port.
    for (; *text >= '0' && *text <= '9'; text++) v = v > 65535 ? 65536 : v * 10 + (*text - '0');
    return v > 65535 ? 65536 : v;
}

}  // namespace

// Accepts exactly four decimal parts of 0..255 with nothing after them. On failure `out` may
// already hold the first parts, so callers must use it only after a true result.
bool parse_ipv4_dotted(const char *text, unsigned out[4]) {
    if (!text) return false;
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        if (*p < '0' || *p > '9') return false;
        unsigned v = 0;
        // Checking after each digit stops at the first value above 255, long before the number
        // could wrap.
        for (; *p >= '0' && *p <= '9'; p++)
            if ((v = v * 10 + unsigned(*p - '0')) > 255) return false;
        out[i] = v;
        if (i < 3 && *p++ != '.') return false;
    }
    return *p == 0;
}

bool endpoint_host_port(const char *endpoint, char *host, size_t host_size, int *port) {
    if (!endpoint) return false;
    const char *colon = std::strrchr(endpoint, ':');
    if (!colon || colon == endpoint || !colon[1]) return false;
    const long p = leading_number(colon + 1);
    if (p < 1 || p > 65535) return false;
    // Host and port are optional outputs, written only once the port has passed; a host longer
    // than host_size - 1 is cut.
    if (host && host_size) std::snprintf(host, host_size, "%.*s", int(colon - endpoint), endpoint);
    if (port) *port = int(p);
    return true;
}

bool endpoint_has_port(const char *endpoint) {
    const char *colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    if (!colon || !colon[1]) return false;
    char *end = nullptr;
    const long p = std::strtol(colon + 1, &end, 10);
    return end != colon + 1 && p != 0;
}

bool host_is_private_ipv4(const char *host) {
    unsigned o[4];
    return parse_ipv4_dotted(host, o) &&
           (o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168));
}

bool host_is_loopback_name(const char *host) {
    return host && host[0] &&
           (std::strncmp(host, "127.", 4) == 0 || !std::strcmp(host, "::1") || !std::strcmp(host, "localhost"));
}

bool endpoint_is_public_ipv4(const char *endpoint) {
    const char *colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    // At most 127 characters, so the host always fits the buffer below with its terminator and is
    // never judged in a cut form.
    if (!colon || size_t(colon - endpoint) > 127) return false;
    char host[128];
    std::snprintf(host, sizeof host, "%.*s", int(colon - endpoint), endpoint);
    const long port = leading_number(colon + 1);
    unsigned o[4];
    if (port < 1 || port > 65535 || !parse_ipv4_dotted(host, o)) return false;
    // Besides the private ranges this leaves out 0.x, loopback, link-local 169.254.x and
    // everything from 224 up (multicast and reserved). A host name is not public here either,
    // since it fails the dotted parse.
    return o[0] != 0 && o[0] != 10 && o[0] != 127 && o[0] < 224 && !(o[0] == 169 && o[1] == 254) &&
           !(o[0] == 172 && o[1] >= 16 && o[1] <= 31) && !(o[0] == 192 && o[1] == 168);
}
