#pragma once
// STUN discovery of the external endpoint: one blocking Binding request
// (RFC 5389) from a local UDP endpoint, retransmitted within a time budget of
// at most one second, and the parser of its answer. Any thread may call these.
#include <cstddef>
#include <cstdint>

// The STUN server used when a config names none; PSX_NET_STUN_HOST overrides it.
extern const char *const kVLoxDefaultStunHost;
constexpr uint16_t kVLoxDefaultStunPort = 19302;

struct VLoxExternalIpv4Config {
    const char *host;    // null or empty: the default server
    uint16_t port;       // 0: 19302
    int32_t timeout_ms;  // <= 0: 750; above 1,000: 1,000
};

// Result codes of a discovery.
enum : int {
    VLOX_STUN_OK = 0,
    VLOX_STUN_BAD_ARGS = -1,
    VLOX_STUN_RESOLVE = -2,
    VLOX_STUN_SOCKET = -3,
    VLOX_STUN_TIMEOUT = -4,
    VLOX_STUN_MALFORMED = -5,
    VLOX_STUN_RANDOM = -6,
    VLOX_STUN_BIND = -7,
};

// Fills the defaults (the server from PSX_NET_STUN_HOST when set); null is ignored.
void vlox_external_ipv4_config_init(VLoxExternalIpv4Config *config);
// Asks from a socket bound to `bind_endpoint` ("host:port", empty host =
// 0.0.0.0, port nonzero): 0 and out = "a.b.c.d:port", or a code above with
// out empty (-1 also when the text does not fit).
int vlox_external_udp_endpoint_discover(const VLoxExternalIpv4Config *config, const char *bind_endpoint, char *out,
                                        size_t size);
// The same from 0.0.0.0 on an ephemeral port; out = the mapped address only.
int vlox_external_ipv4_discover(const VLoxExternalIpv4Config *config, char *out, size_t size);
// 0 with the mapped address and port (host order; port may be null), 1 for
// another transaction, -1 for anything but an acceptable Binding success.
int vlox_stun_parse_binding_response_ex(const uint8_t *packet, size_t length, const uint8_t transaction_id[12],
                                        uint32_t *address, uint16_t *port);
int vlox_stun_parse_binding_response(const uint8_t *packet, size_t length, const uint8_t transaction_id[12],
                                     uint32_t *address);
