// Least form of the ICE agent: no agent can be created yet, so every call
// meets a null agent and answers neutral.
#include "netplay/vlox_ice_agent.h"

// Gives fixed answers in place of an ICE connection: creation yields null, operations with a
// result fail with -1, and the queries report idle or 0. The agent argument is not looked at, so
// there is no state and no required order of calls.
VLoxIceAgent *vlox_ice_agent_create(const VLoxIceConfig *, VLoxIceSignalFn, void *) { return nullptr; }
void vlox_ice_agent_destroy(VLoxIceAgent *) {}
int vlox_ice_agent_start_gathering(VLoxIceAgent *) { return -1; }
void vlox_ice_agent_poll(VLoxIceAgent *) {}
void vlox_ice_agent_push_signal(VLoxIceAgent *, const VLoxIceSignal *) {}
int vlox_ice_agent_send(VLoxIceAgent *, const uint8_t *, int) { return -1; }
// The length is cleared as well, so a caller that reads it despite the -1 sees zero bytes.
int vlox_ice_agent_recv(VLoxIceAgent *, uint8_t *, int, uint64_t *length) {
    if (length) *length = 0;
    return -1;
}
uint32_t vlox_ice_agent_state(const VLoxIceAgent *) { return VLOX_ICE_IDLE; }
// Each buffer is handled by itself: a null or zero-sized one is skipped, the others become empty
// strings.
void vlox_ice_agent_selected_info(const VLoxIceAgent *, char *path, size_t path_size, char *local, size_t local_size,
                                  char *remote, size_t remote_size) {
    if (path && path_size) path[0] = 0;
    if (local && local_size) local[0] = 0;
    if (remote && remote_size) remote[0] = 0;
}
int vlox_ice_agent_has_turn(const VLoxIceAgent *) { return 0; }
int vlox_ice_agent_is_force_relay(const VLoxIceAgent *) { return 0; }
int vlox_ice_agent_remote_only_private(const VLoxIceAgent *) { return 0; }
int vlox_ice_agent_relay_fallback_done(const VLoxIceAgent *) { return 0; }
int vlox_ice_agent_restart_force_relay(VLoxIceAgent *) { return -1; }
