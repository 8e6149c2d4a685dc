#pragma once
// ICE agent of the transport library: one ICE connection with STUN and TURN
// for a session whose peers are not on one LAN, on libnice. Signals carry
// its descriptions and candidates to the peer (through the lobby); libnice's
// thread only queues under the agent's lock, everything else runs on the
// thread that owns the agent. Relay-only mode hides every non-relay candidate
// from the peer; the relay fallback rebuilds the agent relay-only once, and a
// second description from the peer (its rebuild) is adopted.
#include <cstddef>
#include <cstdint>

struct VLoxIceConfig {
    const char *stun_host;
    uint16_t stun_port;
    const char *turn_host;
    uint16_t turn_port;
    const char *turn_user;
    const char *turn_pass;
    const char *bind_addr;
    uint16_t local_port;
    uint8_t controlling;
    uint8_t force_relay;
};

enum VLoxIceSignalKind : uint32_t {
    VLOX_SIG_LOCAL_DESCRIPTION = 1,
    VLOX_SIG_REMOTE_DESCRIPTION = 2,
    VLOX_SIG_LOCAL_CANDIDATE = 3,
    VLOX_SIG_REMOTE_CANDIDATE = 4,
    VLOX_SIG_GATHERING_DONE = 5,
    VLOX_SIG_CONTROLLING = 6,
};

struct VLoxIceSignal {
    uint32_t kind;
    uint8_t flag;
    char text[2048];
};

enum VLoxIceState : uint32_t {
    VLOX_ICE_IDLE = 0,
    VLOX_ICE_GATHERING = 1,
    VLOX_ICE_CONNECTING = 2,
    VLOX_ICE_CONNECTED = 3,
    VLOX_ICE_COMPLETED = 4,
    VLOX_ICE_FAILED = 5,
};

struct VLoxIceAgent;
using VLoxIceSignalFn = void (*)(const VLoxIceSignal *signal, void *user);

// Null for a null config or when libnice refuses (a STUN or TURN host that
// does not resolve included). Does not gather.
VLoxIceAgent *vlox_ice_agent_create(const VLoxIceConfig *config, VLoxIceSignalFn on_signal, void *user);
void vlox_ice_agent_destroy(VLoxIceAgent *agent);
int vlox_ice_agent_start_gathering(VLoxIceAgent *agent);
void vlox_ice_agent_poll(VLoxIceAgent *agent);
void vlox_ice_agent_push_signal(VLoxIceAgent *agent, const VLoxIceSignal *signal);
int vlox_ice_agent_send(VLoxIceAgent *agent, const uint8_t *data, int length);
// 0 and one datagram, or -1 with *length 0 when none waits.
int vlox_ice_agent_recv(VLoxIceAgent *agent, uint8_t *buf, int cap, uint64_t *length);
uint32_t vlox_ice_agent_state(const VLoxIceAgent *agent);
void vlox_ice_agent_selected_info(const VLoxIceAgent *agent, char *path, size_t path_size, char *local,
                                  size_t local_size, char *remote, size_t remote_size);
int vlox_ice_agent_has_turn(const VLoxIceAgent *agent);
int vlox_ice_agent_is_force_relay(const VLoxIceAgent *agent);
int vlox_ice_agent_remote_only_private(const VLoxIceAgent *agent);
int vlox_ice_agent_relay_fallback_done(const VLoxIceAgent *agent);
void vlox_ice_agent_mark_relay_fallback_done(VLoxIceAgent *agent);
// The one-time rebuild into relay-only mode: 0, or -1 without a TURN server,
// when already done, or when the new agent cannot be made.
int vlox_ice_agent_restart_force_relay(VLoxIceAgent *agent);
// "idle", "gathering", "connecting", "connected", "completed", "failed", or
// "unknown".
const char *vlox_ice_state_name(uint32_t state);

// Drops every candidate line ("a=candidate:" or "candidate:") without
// " typ relay"; lines end in one LF. 0, or -1 when the result needs more
// than size bytes with its NUL.
int vlox_ice_sdp_strip_non_relay(const char *in, char *out, size_t size);
// The address in a candidate line's fifth field: 1 private (10/8, 127/8,
// 169.254/16, 172.16/12, 192.168/16), 2 public, 0 neither (a name, IPv6,
// no such field).
int vlox_ice_candidate_address_class(const char *line);
