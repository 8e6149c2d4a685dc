#pragma once
// A thin layer over libnice that offers the ICE agent the calls it is built
// on: create and destroy, gather, local description, remote description,
// remote candidate, remote gathering done, send, the selected candidates and
// addresses, and four callbacks. One stream with one component; RFC 5245
// with trickle, controlling mode, UDP only. The callbacks run on one
// process-wide GLib thread that iterates every agent's main context.
//
// Descriptions are our own text: an "a=ice-ufrag:" and an "a=ice-pwd:" line,
// then one "a=candidate:" line per local candidate as libnice writes it.
// Host names never reach libnice: the STUN and TURN hosts are resolved here.
#include <cstddef>
#include <cstdint>

struct VLoxNiceAgent;

// libnice's component states, which the ICE agent keeps as its own numbers.
enum VLoxNiceState : int {
    VLOX_NICE_DISCONNECTED = 0,
    VLOX_NICE_GATHERING = 1,
    VLOX_NICE_CONNECTING = 2,
    VLOX_NICE_CONNECTED = 3,
    VLOX_NICE_READY = 4,
    VLOX_NICE_FAILED = 5,
};

struct VLoxNiceConfig {
    const char *stun_host;  // null or empty: none
    uint16_t stun_port;
    const char *turn_host;  // null or empty: none
    uint16_t turn_port;
    const char *turn_user;
    const char *turn_pass;
    const char *bind_address;  // null or empty: every local address
    uint16_t local_port;       // 0: any
    int force_relay;
    void (*on_state_changed)(int state, void *user);
    void (*on_candidate)(const char *sdp, void *user);
    void (*on_gathering_done)(void *user);
    void (*on_recv)(const char *data, size_t size, void *user);
    void *user;
};

// Null on failure (a host that does not resolve, a libnice error).
VLoxNiceAgent *vlox_nice_create(const VLoxNiceConfig *config);
// Ends the agent on the GLib thread: no callback runs for it afterwards.
// The wait for that thread is bounded: false when the teardown did not run
// (a child that fork made has no GLib thread), and then the agent and the
// user pointer of its callbacks must stay alive.
bool vlox_nice_destroy(VLoxNiceAgent *agent);
int vlox_nice_gather_candidates(VLoxNiceAgent *agent);
// 0 and the description, or -1 when it does not fit.
int vlox_nice_get_local_description(VLoxNiceAgent *agent, char *buffer, size_t size);
// 0, or -1 when the text holds no credentials or a candidate line is malformed.
int vlox_nice_set_remote_description(VLoxNiceAgent *agent, const char *sdp);
int vlox_nice_add_remote_candidate(VLoxNiceAgent *agent, const char *sdp);
int vlox_nice_set_remote_gathering_done(VLoxNiceAgent *agent);
// The byte count libnice took, or -1.
int vlox_nice_send(VLoxNiceAgent *agent, const char *data, size_t size);
// 0 and both candidates as "a=candidate:" lines, or -1 without a selected pair.
int vlox_nice_get_selected_candidates(VLoxNiceAgent *agent, char *local, size_t local_size, char *remote,
                                      size_t remote_size);
// 0 and both addresses as "address:port", or -1 without a selected pair.
int vlox_nice_get_selected_addresses(VLoxNiceAgent *agent, char *local, size_t local_size, char *remote,
                                     size_t remote_size);
