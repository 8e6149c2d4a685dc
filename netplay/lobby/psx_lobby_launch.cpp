// Which endpoint this player's transport binds and talks to, whether the
// inputs go through the service's relay, and whether a "launch" from the
// service can start the match.
#include <cstdio>
#include <cstring>

#include "netplay/lobby/psx_lobby_internal.h"
#include "netplay/lobby/psx_lobby_json.h"

namespace {

constexpr const char *kAnyBind = "0.0.0.0:0";

// Seats the match is laid out for: the players when there are two or more,
// else the lobby's seats.
int seat_count() { return g_lc.join.player_count >= 2 ? g_lc.join.player_count : g_lc.join.max_slots; }

void set_endpoint(char (&dst)[64], const char *value) { std::snprintf(dst, sizeof dst, "%.63s", value); }

// The relay endpoint with its host replaced where the service's view of it
// is not the one this player can reach: a public relay seen from a private
// or loopback WebSocket peer is reached at that peer's address, a loopback
// relay at the URL's host.
void adjust_relay_host(char (&relay)[64]) {
    char host[128];
    int port = 0;
    if (!endpoint_host_port(relay, host, sizeof host, &port) || !host[0] || host_is_private_ipv4(host)) return;
    const char *replacement = nullptr;
    if (host_is_private_ipv4(g_lc.peer_address) || host_is_loopback_name(g_lc.peer_address))
        replacement = g_lc.peer_address;
    else if (host_is_loopback_name(host) && g_lc.url_host[0] && !host_is_loopback_name(g_lc.url_host))
        replacement = g_lc.url_host;
    if (!replacement || !std::strcmp(replacement, host)) return;
    char adjusted[160];
    const int n = std::snprintf(adjusted, sizeof adjusted, "%s:%d", replacement, port);
    if (n < 1 || n > 63) return;
    std::fprintf(stderr, "psx_lobby: relay_endpoint %s \xe2\x86\x92 %s (WS peer/host)\n", relay, adjusted);
    set_endpoint(relay, adjusted);
}

// Step 1 of the launch rule: a usable relay endpoint becomes both
// endpoints and forces the input relay; without one the force is lifted.
void take_relay_endpoint(const char *text) {
    char relay[64];
    lobby_json_string(text, "relay_endpoint", relay, sizeof relay);
    if (relay[0] && endpoint_has_port(relay)) {
        adjust_relay_host(relay);
        set_endpoint(g_lc.join.host_endpoint, relay);
        set_endpoint(g_lc.join.guest_endpoint, relay);
        if (!g_lc.caps.valid) {
            g_lc.caps = lobby_reset_caps();
            g_lc.caps.valid = 1;
        }
        g_lc.caps.force_input_relay = 1;
    } else if (g_lc.caps.valid) {
        g_lc.caps.force_input_relay = 0;
    }
}

bool launch_accepted(bool relay) {
    const PsxLobbyJoinInfo &j = g_lc.join;
    const bool peer_ok = endpoint_has_port(j.peer_endpoint);
    if (relay) return peer_ok;
    if (!j.host_endpoint[0]) return false;
    if (!g_lc.is_host) return peer_ok;
    const bool multi = seat_count() > 2;
    return multi || j.guest_endpoint[0];
}

void refuse(const char *code) {
    std::snprintf(g_lc.join.last_error, sizeof g_lc.join.last_error, "%s", code);
    g_lc.launch_pending = 0;
}

}  // namespace

int using_server_input_relay() {
    if (g_lc.caps.valid && g_lc.caps.force_input_relay) return 1;
    const char *h = g_lc.join.host_endpoint, *g = g_lc.join.guest_endpoint;
    return h[0] && g[0] && endpoint_has_port(h) && endpoint_has_port(g) && !std::strcmp(h, g) &&
                   (!g_lc.local_bind[0] || std::strcmp(g_lc.local_bind, h) != 0)
               ? 1
               : 0;
}

void fill_peer_bind_from_join() {
    PsxLobbyJoinInfo &j = g_lc.join;
    const bool two = seat_count() <= 2;
    if (using_server_input_relay()) {
        set_endpoint(j.local_bind, kAnyBind);
        set_endpoint(j.peer_endpoint, endpoint_has_port(j.host_endpoint)    ? j.host_endpoint
                                      : endpoint_has_port(j.guest_endpoint) ? j.guest_endpoint
                                                                            : "");
    } else if (g_lc.is_host) {
        set_endpoint(j.local_bind, g_lc.local_bind);
        set_endpoint(j.peer_endpoint, two && endpoint_has_port(j.guest_endpoint) ? j.guest_endpoint : "");
    } else {
        set_endpoint(j.local_bind, two ? g_lc.local_bind : kAnyBind);
        set_endpoint(j.peer_endpoint, j.host_endpoint);
    }
}

void lobby_handle_launch(const char *text) {
    lobby_read_endpoints_and_counts(text);
    ingest_match_caps_from_json(text);
    take_relay_endpoint(text);
    fill_peer_bind_from_join();
    lobby_read_members(text);

    const bool relay = using_server_input_relay() != 0;
    char transport[24];
    lobby_json_string(text, "transport", transport, sizeof transport);
    if (!std::strcmp(transport, "ice_p2p") && !relay) {
        std::fprintf(stderr,
                     "psx_lobby: launch transport=ice_p2p refused \xe2\x80\x94 online lobbies require SFU (\xc2\xa7"
                     "108; "
                     "upgrade lobby server)\n");
        refuse("sfu_required");
        return;
    }
    if (!launch_accepted(relay)) {
        refuse("missing_endpoints");
        return;
    }
    g_lc.join.last_error[0] = 0;
    g_lc.launch_pending = 1;
    g_lc.launch_handoff = 1;
    lobby_stop_waiting_room_probes();
    lobby_reach_launch_taken();
    psx_lobby_clear_signals();
    g_lc.accept_signals = 1;
}
