#pragma once
// ICE agent of the transport library: one ICE connection with STUN and TURN
// for a session whose peers are not on one LAN. This build has no ICE agent
// yet: creation fails, so an ICE session start is refused, and every other
// call answers as for a null agent.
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
int vlox_ice_agent_restart_force_relay(VLoxIceAgent *agent);
