/*
 * Gives callers plain access to the shared client record g_lc and carries out leaving a lobby. The
 * getters return values or pointers straight from the record, so a pointer shows later changes and
 * its contents can be reset by a leave or a disconnect. The seat limit alone lives outside the
 * record and therefore survives its resets. Leaving sends the message first and then clears the
 * local state; the same clearing serves a leave that the service decides, with different treatment
 * of signals and join record.
 */
#include "netplay/lobby/psx_lobby_client.h"

#include <cstdio>

#include "netplay/lobby/psx_lobby_internal.h"

namespace {

int g_lobby_max_slots = 2;

}  // namespace

void psx_lobby_set_display_name(const char *name) {
    if (name) std::snprintf(g_lc.display_name, sizeof g_lc.display_name, "%s", name);
}

const char *psx_lobby_display_name() { return g_lc.display_name; }

const char *psx_lobby_player_id() { return g_lc.player_id; }

void psx_lobby_set_game_identity(const char *name, const char *version) {
    std::snprintf(g_lc.game_name, sizeof g_lc.game_name, "%s", name ? name : "");
    std::snprintf(g_lc.game_version, sizeof g_lc.game_version, "%s", version && *version ? version : "dev");
}

const char *psx_lobby_game_name() { return g_lc.game_name; }

// The fallback covers a record whose version has not been set yet.
const char *psx_lobby_game_version() { return g_lc.game_version[0] ? g_lc.game_version : "dev"; }

// Clamps to 2..8: 1 becomes 2 and 12 becomes 8.
void psx_lobby_set_max_slots(int count) { g_lobby_max_slots = count > 8 ? 8 : count < 2 ? 2 : count; }

int psx_lobby_max_slots() { return g_lobby_max_slots; }

int psx_lobby_in_lobby() { return g_lc.in_lobby; }

int psx_lobby_is_host() { return g_lc.is_host; }

const char *psx_lobby_host_player_id() { return g_lc.host_player_id; }

const PsxLobbyJoinInfo *psx_lobby_join_info() { return &g_lc.join; }

void psx_lobby_clear_last_error() { g_lc.join.last_error[0] = 0; }

int psx_lobby_member_count() { return g_lc.member_count; }

int psx_lobby_member_get(int i, PsxLobbyMember *out) {
    if (!out || i < 0 || i >= g_lc.member_count) return 0;
    *out = g_lc.members[i];
    return 1;
}

int psx_lobby_local_ready() { return g_lc.local_ready; }

// The service's flag alone is not enough: it counts only inside a lobby and with a second player
// in the join record.
int psx_lobby_all_ready() { return g_lc.all_ready && g_lc.in_lobby && g_lc.join.player_count > 1 ? 1 : 0; }

const PsxLobbyMatchCaps *psx_lobby_match_caps() { return &g_lc.caps; }

int psx_lobby_launch_pending() { return g_lc.launch_pending; }

void psx_lobby_clear_launch_pending() {
    g_lc.launch_pending = 0;
    lobby_stop_waiting_room_probes();
}

int psx_lobby_signal_count() { return g_lc.signal_count; }

// Head, tail and count describe one queue and must be reset together.
void psx_lobby_clear_signals() { g_lc.signal_head = g_lc.signal_tail = g_lc.signal_count = 0; }

void psx_lobby_set_ice_signal_accept(int on) { g_lc.accept_signals = on != 0; }

int psx_lobby_ice_signal_accept() { return g_lc.accept_signals; }

// The waiting-room probes stop here and the pump starts them again.
void psx_lobby_resume_waiting_room_rtt() {
    g_lc.launch_handoff = 0;
    lobby_stop_waiting_room_probes();
}

// Ends the local side of a lobby. When the service ended it, the join record is emptied and the
// signals stay; when the player leaves, the join record stays while the signals and their accept
// switch are cleared.
void lobby_leave_state(bool by_service) {
    g_lc.launch_handoff = 0;
    lobby_stop_waiting_room_probes();
    g_lc.member_count = g_lc.local_ready = g_lc.all_ready = g_lc.launch_pending = 0;
    g_lc.caps = lobby_reset_caps();
    g_lc.in_lobby = g_lc.is_host = 0;
    g_lc.host_player_id[0] = 0;
    g_lc.member_ping_ms = 0;
    lobby_reach_launch_taken();
    // Unknown is -1, because 0 would read as a measured round trip.
    for (int &latency : g_lc.member_latency) latency = -1;
    if (by_service) {
        g_lc.join = PsxLobbyJoinInfo{};  // queued signals stay for a match under way
    } else {
        psx_lobby_clear_signals();
        g_lc.accept_signals = 0;
    }
}

int psx_lobby_leave() {
    // The result is ignored on purpose of the flow below: the local state is cleared even when
    // there is no connection to send on.
    lobby_send_now("{\"op\":\"leave\"}");
    lobby_leave_state(false);
    return 0;
}
