/*
 * Asks a STUN server which IPv4 address and UDP port it sees for a local socket, and returns them
 * as text. Both discover functions empty the output and go through stun_binding_discover, which
 * settles the configuration, resolves the names, builds one request and opens a socket for the
 * call. run_exchange then blocks, sending and waiting until the parser accepts an answer or the
 * budget ends. Name resolution comes before that budget starts to run.
 */
#include "netplay/transport/vlox_stun.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/transport/vlox_platform.h"
#include "platform/env/psx_env.h"

const char *const kVLoxDefaultStunHost = "stun.l.google.com";

namespace {

constexpr uint32_t kMagicCookie = 0x2112A442;  // RFC 5389 section 6
constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kAttrMappedAddress = 0x0001;
constexpr uint16_t kAttrXorMappedAddress = 0x0020;
constexpr int32_t kDefaultBudgetMs = 750;
constexpr int32_t kMaxBudgetMs = 1000;
constexpr int32_t kFirstRetransmitMs = 250;

uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

const char *default_host() {
    const char *env = psx_env_text(PsxEnv::PSX_NET_STUN_HOST);
    return env ? env : kVLoxDefaultStunHost;
}

// One address attribute's value: 0 with address and port, -1 when malformed.
int read_address_attribute(const uint8_t *v, uint16_t length, bool xored, uint32_t *address, uint16_t *port) {
    // Only an 8-byte IPv4 value (family 1) passes. An IPv6 one returns -1, and the parser then
    // rejects the whole packet.
    if (length != 8 || v[0] != 0 || v[1] != 1) return -1;
    uint16_t p = be16(v + 2);
    uint32_t a = be32(v + 4);
    // The port is masked with the cookie's upper half: 0x2C84 on the wire becomes 0x0D96, port
    // 3478.
    if (xored) {
        p ^= uint16_t(kMagicCookie >> 16);
        a ^= kMagicCookie;
    }
    // Rejects first octets 0 and 224 upwards (multicast and reserved) and port 0. Private ranges
    // still pass.
    if ((a >> 24) < 1 || (a >> 24) > 223 || p == 0) return -1;
    *address = a;
    *port = p;
    return 0;
}

// State of one discovery. transaction_id points into this object's own request, so a copy would
// still refer to the original; it is passed by reference.
struct Discovery {
    sockaddr_in server{};
    uint8_t request[20]{};
    uint8_t *transaction_id = request + 8;
    VLoxSocket socket = kVLoxInvalidSocket;
    bool malformed_seen = false;
};

bool same_source(const sockaddr_in &a, const sockaddr_in &b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Waits for the answer within the budget, retransmitting at 0, R, 3R...
int run_exchange(Discovery &d, int32_t budget, uint32_t *address, uint16_t *port) {
    const uint64_t start = vlox_os_monotonic_ms();
    auto elapsed = [&] { return int64_t(vlox_os_monotonic_ms() - start); };
    int32_t interval = kFirstRetransmitMs;
    bool send_next = true;
    while (elapsed() < budget) {
        // Sends at once on the first pass, later only after a window ran out. The same request
        // goes out each time, so an answer to any of the sends matches.
        if (send_next && vlox_os_sendto(d.socket, d.request, sizeof d.request, &d.server) < 0) return VLOX_STUN_SOCKET;
        send_next = false;
        const int64_t left = budget - elapsed();
        // The window is cut to the budget left. If nothing arrives, a budget of 750 ms sends at 0
        // and 250, and one of 1000 ms at 0, 250 and 750.
        const int64_t wait_end = elapsed() + (interval < left ? interval : left);
        // Waits out this window; datagrams of other sources do not extend it.
        for (;;) {
            const int64_t wait = wait_end - elapsed();
            const int ready = wait > 0 ? vlox_os_poll_recv(d.socket, int(wait)) : 0;
            if (ready < 0) return VLOX_STUN_SOCKET;
            uint8_t packet[1500];
            sockaddr_in from{};
            int would_block = 0;
            const int n = ready ? vlox_os_recvfrom(d.socket, packet, sizeof packet, &from, &would_block) : -1;
            // A poll that reported data with nothing left to read counts as a window that ran out.
            if (!ready || (n < 0 && would_block)) {
                interval = interval < budget / 2 ? interval * 2 : budget;
                send_next = true;
                break;
            }
            if (n < 0) return VLOX_STUN_SOCKET;
            if (!same_source(from, d.server)) continue;
            const int parsed = vlox_stun_parse_binding_response_ex(packet, size_t(n), d.transaction_id, address, port);
            if (parsed == 0) return VLOX_STUN_OK;
            // A bad packet from the server does not end the exchange, since a good answer may
            // still follow; it only changes the final result from time-out to malformed. A foreign
            // transaction id (result 1) is not counted as malformed.
            if (parsed < 0) d.malformed_seen = true;
            break;  // wait again from now, without retransmitting
        }
    }
    return d.malformed_seen ? VLOX_STUN_MALFORMED : VLOX_STUN_TIMEOUT;
}

// The shared discovery: bind_endpoint null binds 0.0.0.0 on an ephemeral port.
int stun_binding_discover(const VLoxExternalIpv4Config *config, const char *bind_endpoint, uint32_t *address,
                          uint16_t *port) {
    VLoxExternalIpv4Config c;
    vlox_external_ipv4_config_init(&c);
    if (config) {
        if (config->host && *config->host) c.host = config->host;
        if (config->port) c.port = config->port;
        // Taken over even when 0 or negative, since the clamp below handles it: 0 becomes 750 and
        // 5000 becomes 1000.
        c.timeout_ms = config->timeout_ms;
    }
    if (c.timeout_ms <= 0) c.timeout_ms = kDefaultBudgetMs;
    if (c.timeout_ms > kMaxBudgetMs) c.timeout_ms = kMaxBudgetMs;

    sockaddr_in bind_addr{};
    char bind_host[256] = "0.0.0.0";
    uint16_t bind_port = 0;
    // A given endpoint must name a nonzero port: with 0 the system would choose one, and the
    // answer would not describe a port the caller knows.
    if (bind_endpoint &&
        (vlox_os_parse_hostport(bind_endpoint, bind_host, sizeof bind_host, &bind_port) != 0 || bind_port == 0))
        return VLOX_STUN_BAD_ARGS;

    Discovery d;
    if (vlox_os_resolve_sockaddr(c.host, c.port, &d.server) != 0 ||
        vlox_os_resolve_sockaddr(bind_host, bind_port, &bind_addr) != 0)
        return VLOX_STUN_RESOLVE;
    // Bytes 2 and 3, the message length, stay zero from the initialiser because the request
    // carries no attributes.
    d.request[0] = kBindingRequest >> 8;
    d.request[1] = kBindingRequest & 255;
    for (int i = 0; i < 4; i++) d.request[4 + i] = uint8_t(kMagicCookie >> (24 - 8 * i));
    if (vlox_os_random_bytes(d.transaction_id, 12) != 0) return VLOX_STUN_RANDOM;

    // The socket is opened last, so the returns above have nothing to close. Once it is valid,
    // every path reaches the destroy below.
    d.socket = vlox_os_socket_create_dgram();
    if (!vlox_os_socket_valid(d.socket)) return VLOX_STUN_SOCKET;
    int rc = VLOX_STUN_SOCKET;
    // Non-blocking mode lets a receive with nothing to read return would_block, so it cannot hold
    // the exchange past its budget.
    if (vlox_os_setsockopt_reuseaddr(d.socket, 1) == 0 && vlox_os_set_nonblocking(d.socket) == 0)
        rc = vlox_os_bind(d.socket, &bind_addr) == 0 ? run_exchange(d, c.timeout_ms, address, port) : VLOX_STUN_BIND;
    vlox_os_socket_destroy(&d.socket);
    return rc;
}

// "a.b.c.d", with ":port" when port is nonzero.
int write_text(char *out, size_t size, uint32_t a, uint16_t port) {
    char text[32];
    int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    if (port) n += std::snprintf(text + n, sizeof text - size_t(n), ":%u", unsigned(port));
    n = std::snprintf(out, size, "%s", text);
    // A cut-off address could read as a different valid one, so the output is emptied instead.
    if (n < 0 || size_t(n) >= size) {
        out[0] = 0;
        return VLOX_STUN_BAD_ARGS;
    }
    return VLOX_STUN_OK;
}

}  // namespace

void vlox_external_ipv4_config_init(VLoxExternalIpv4Config *config) {
    if (!config) return;
    config->host = default_host();
    config->port = kVLoxDefaultStunPort;
    config->timeout_ms = kDefaultBudgetMs;
}

int vlox_external_udp_endpoint_discover(const VLoxExternalIpv4Config *config, const char *bind_endpoint, char *out,
                                        size_t size) {
    if (!out || size == 0) return VLOX_STUN_BAD_ARGS;
    out[0] = 0;
    // Checked here because the shared function takes null to mean an ephemeral port.
    if (!bind_endpoint || !*bind_endpoint) return VLOX_STUN_BAD_ARGS;
    uint32_t a = 0;
    uint16_t port = 0;
    const int rc = stun_binding_discover(config, bind_endpoint, &a, &port);
    return rc == VLOX_STUN_OK ? write_text(out, size, a, port) : rc;
}

int vlox_external_ipv4_discover(const VLoxExternalIpv4Config *config, char *out, size_t size) {
    if (!out || size == 0) return VLOX_STUN_BAD_ARGS;
    out[0] = 0;
    uint32_t a = 0;
    uint16_t port = 0;
    const int rc = stun_binding_discover(config, nullptr, &a, &port);
    // Port 0 makes write_text leave the port out: this call's socket had an ephemeral port and is
    // already closed.
    return rc == VLOX_STUN_OK ? write_text(out, size, a, 0) : rc;
}

// Returns 0 for a usable answer, 1 for a binding success with another transaction id, and -1 for
// anything else. The outputs are written only on 0, and either may be null.
int vlox_stun_parse_binding_response_ex(const uint8_t *packet, size_t length, const uint8_t transaction_id[12],
                                        uint32_t *address, uint16_t *port) {
    if (!packet || !transaction_id || length < 20) return -1;
    if (be16(packet) != kBindingSuccess || be32(packet + 4) != kMagicCookie) return -1;
    if (std::memcmp(packet + 8, transaction_id, 12) != 0) return 1;
    // The stated body must fill the datagram exactly, so neither a truncated packet nor one with
    // trailing bytes passes.
    const size_t body = be16(packet + 2);
    if (body == 0 || body % 4 != 0 || body != length - 20) return -1;
    bool have_xor = false, have_plain = false;
    uint32_t xor_addr = 0, plain_addr = 0;
    uint16_t xor_port = 0, plain_port = 0;
    for (size_t at = 20; at < length;) {
        if (length - at < 4) return -1;
        const uint16_t type = be16(packet + at);
        const uint16_t len = be16(packet + at + 2);
        // Values are padded to 4 bytes, and the padding must be present too: a length of 5 takes 8
        // bytes, so the next attribute starts 12 bytes after this one. Other attribute types are
        // stepped over.
        const size_t padded = (size_t(len) + 3) & ~size_t(3);
        const size_t left = length - at - 4;
        if (len > left || padded > left) return -1;
        const uint8_t *value = packet + at + 4;
        if (type == kAttrXorMappedAddress) {
            if (read_address_attribute(value, len, true, &xor_addr, &xor_port) != 0) return -1;
            have_xor = true;
        } else if (type == kAttrMappedAddress) {
            if (read_address_attribute(value, len, false, &plain_addr, &plain_port) != 0) return -1;
            have_plain = true;
        }
        at += 4 + padded;
    }
    if (!have_xor && !have_plain) return -1;
    // The XORed address wins whatever the attribute order, because some NATs rewrite plain
    // addresses they find in a payload.
    if (address) *address = have_xor ? xor_addr : plain_addr;
    if (port) *port = have_xor ? xor_port : plain_port;
    return 0;
}

int vlox_stun_parse_binding_response(const uint8_t *packet, size_t length, const uint8_t transaction_id[12],
                                     uint32_t *address) {
    return vlox_stun_parse_binding_response_ex(packet, length, transaction_id, address, nullptr);
}
