/*
 * Turns the session's member list and the launcher model into lobby room state, and sends the
 * player's room actions back through the session callbacks. Each callback is tested for null
 * before it is called, so a session may offer only some of them. Creating a lobby stores the seat
 * count and whether the room is on the LAN; seat building and settings loading later rely on those
 * two values. Starting a match sends its settings before the start request. Failures come back as
 * text in the status buffers.
 */
#include "launcher/views/launcher_netplay_room.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_netplay_actions.h"
#include "launcher/model/launcher_netplay_settings.h"
#include "launcher/model/launcher_udp.h"

void np_build_seats(LauncherModel *m, const TovrelLauncherCNetplayCallbacks *np, NpSeats &out) {
    out = NpSeats{};
    out.is_host = np->is_host && np->is_host(np->user);
    int n = 0;
    const int slots = np->lobby_max_slots ? np->lobby_max_slots(np->user) : 0;
    if (slots >= 2) {
        // A session that reports at least two slots decides the seat count, and the model
        // remembers it. Otherwise the remembered count is used, then the game's player count.
        m->room_seats = slots;
        n = slots;
    } else {
        n = m->room_seats >= 1 ? m->room_seats : m->players;
    }
    // Keeps the count within the eight-entry arrays and never below two seats: 1 becomes 2, 4
    // stays 4, 12 becomes 8.
    out.count = n <= 1 ? 2 : std::min(n, 8);
    const int members = np->member_count && np->member_get ? np->member_count(np->user) : 0;
    for (int i = 0; i < members; i++) {
        TovrelLauncherCNetplayMember rec{};
        // The bound here is the array size, not `out.count`, so the write below cannot leave the
        // arrays.
        if (!np->member_get(np->user, i, &rec) || rec.slot < 0 || rec.slot > 7) continue;
        // The record is filled by the callback, so the name is terminated here before anything
        // reads it as a C string.
        rec.name[sizeof rec.name - 1] = '\0';
        out.member[rec.slot] = rec;
        // A member with an empty name leaves the seat free.
        out.occupied[rec.slot] = rec.name[0] != '\0';
    }
    std::string waiting;
    for (int s = 0; s < out.count; s++) {
        if (!out.occupied[s]) continue;
        out.occupied_count++;
        // The host is not waited for. With a ready host and two unready guests Ann and Bob, the
        // text becomes "Ann, Bob" and the count 2.
        if (!out.member[s].is_host && !out.member[s].ready) {
            waiting += (waiting.empty() ? "" : ", ") + std::string(out.member[s].name);
            out.waiting_count++;
        }
    }
    launcher_copy_text(out.waiting, waiting.c_str());
}

void np_start_match(LauncherModel *m, const TovrelLauncherCNetplayCallbacks *np) {
    if (np->rollback_set) np->rollback_set(np->user, m->lobby_rollback);
    // Highest latency among the remote members, so the delay suits the slowest connection. It
    // starts at 0, so negative latencies and a room without remote members both give 0.
    int t = 0;
    const int members = np->member_count && np->member_get ? np->member_count(np->user) : 0;
    for (int i = 0; i < members; i++) {
        TovrelLauncherCNetplayMember rec{};
        if (np->member_get(np->user, i, &rec) && !rec.is_local) t = std::max(t, rec.latency_ms);
    }
    if (!m->manual_input_delay && np->input_delay_set) {
        // The session's own TURN setting takes precedence over the model's copy, which is used
        // only when there is no getter.
        const bool turn = np->force_turn_get ? np->force_turn_get(np->user) != 0 : m->lobby_force_turn;
        m->lobby_input_delay = np_auto_input_delay(t, m->lobby_rollback, turn);
        np->input_delay_set(np->user, m->lobby_input_delay);
    }
    // Must follow the delay step, because the prediction is derived from the delay just chosen, or
    // from the player's own when that was set by hand.
    if (m->lobby_rollback && !m->manual_input_prediction && np->input_prediction_set) {
        m->lobby_input_prediction = np_auto_prediction(m->lobby_input_delay);
        np->input_prediction_set(np->user, m->lobby_input_prediction);
    }
    // The host reports ready only when no mods are missing; a session without that check counts as
    // having none missing.
    if (np->set_ready) np->set_ready(np->user, !np->mods_missing || np->mods_missing(np->user) == 0 ? 1 : 0);
    // A missing start callback is treated like a refusal, and a non-zero result is a refusal.
    if (!np->request_start || np->request_start(np->user, &m->settings) != 0) {
        launcher_copy_text(m->netplay_status,
                           "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    m->netplay_status[0] = '\0';
    // If the launch is not pending yet, the message stays up and np_view_frame polls for the
    // launch on later frames.
    if (np->launch_pending && np->launch_pending(np->user))
        np_try_launch(m);
    else
        launcher_copy_text(m->netplay_status, "Starting match\u2026");
}

bool np_create_allowed(const LauncherModel *m) {
    // The address field can hold the placeholder texts "Unavailable" and "Detecting...", which are
    // not addresses to host on.
    return np_port_text_valid(m->host_port) && m->host_ip[0] && std::strcmp(m->host_ip, "Unavailable") != 0 &&
           std::strcmp(m->host_ip, "Detecting...") != 0 && launcher_model_netplay_disc_ok(m);
}

bool np_create_lobby(LauncherModel *m, char *status, size_t size) {
    // Cleared first, so a session that cannot create lobbies returns false with an empty status.
    status[0] = '\0';
    if (!launcher_model_netplay_disc_ok(m)) {
        std::snprintf(status, size, "%s",
                      m->disc_verify.message[0] ? m->disc_verify.message : "Disc TOC not valid for netplay.");
        return false;
    }
    const TovrelLauncherCNetplayCallbacks *np = m->netplay_available ? m->netplay : nullptr;
    if (!np || !np->create) return false;
    if (!m->host_lan_only) np_connect_and_list(m);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->host_ip, m->host_port);
    const int port = launcher_endpoint_port(endpoint);
    const auto port_message = [&] {
        if (m->host_lan_only)
            std::snprintf(status, size, "Port %s is already in use. Choose a different port for this LAN lobby.",
                          m->host_port);
        else
            std::snprintf(status, size, "No free UDP port near %s. Try again.", m->host_port);
    };
    // An online lobby may move to another port: if the wanted one is taken and a free one is
    // found, the endpoint is rewritten to it. A LAN lobby keeps the exact port typed or fails.
    if (!m->host_lan_only) {
        const int free_port = launcher_udp_find_free_port(port, 32);
        if (free_port < 0 || (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port))) {
            port_message();
            return false;
        }
    } else if (!launcher_udp_port_available(port)) {
        port_message();
        return false;
    }
    const char *name = m->host_lobby_name[0] ? m->host_lobby_name : "Netplay Lobby";
    // The inner clamp keeps the upper limit at 2 or more, as std::clamp needs a low bound no
    // greater than the high one. With 4 players supported, a wish for 6 gives 4; with 1 player
    // supported, the result is 2.
    const int seats = std::clamp(m->host_max_players, 2, std::clamp(m->players, 2, 8));
    m->host_max_players = seats;
    // The match settings are handed over before the lobby is created.
    if (np->rollback_set) np->rollback_set(np->user, m->lobby_rollback);
    if (np->input_prediction_set) np->input_prediction_set(np->user, m->lobby_input_prediction);
    if (np->input_delay_set) np->input_delay_set(np->user, m->lobby_input_delay);
    const int r = np->create(np->user, name, endpoint, m->host_password, &m->settings, m->host_lan_only, seats);
    // The session's result -4 gets the port message; other non-zero results get the general one.
    if (r == -4) {
        port_message();
        return false;
    }
    if (r != 0) {
        std::snprintf(status, size, "Could not create lobby.");
        return false;
    }
    // The port may differ from the typed one after the search above, so the form takes it back
    // from the endpoint. This and the saving below happen only once creation has succeeded.
    if (const char *colon = std::strrchr(endpoint, ':')) launcher_copy_text(m->host_port, colon + 1);
    launcher_copy_text(m->room_endpoint, endpoint);
    launcher_copy_text(m->preferred_ip, m->host_ip);
    np_write_network_settings(m, kNpNetworkSettingsPath);
    m->room_seats = seats;
    // A lobby created without a server connection also counts as a LAN room, which makes
    // np_load_match_settings switch relay and TURN off.
    m->in_lan_room = m->host_lan_only || !np->connected || !np->connected(np->user);
    m->host_modal_open = false;
    return true;
}

void np_load_match_settings(LauncherModel *m, const TovrelLauncherCNetplayCallbacks *np) {
    if (np->input_delay_get) m->lobby_input_delay = np->input_delay_get(np->user);
    // The clamps run even without a getter, so the model's own value is bounded too: a delay of 0
    // becomes 2, and 25 becomes 20.
    m->lobby_input_delay = std::clamp(m->lobby_input_delay, 2, 20);
    if (np->input_prediction_get) m->lobby_input_prediction = np->input_prediction_get(np->user);
    m->lobby_input_prediction = std::clamp(m->lobby_input_prediction, 2, 16);
    if (np->rollback_get) m->lobby_rollback = np->rollback_get(np->user) != 0;
    if (m->in_lan_room) {
        m->lobby_force_relay = m->lobby_force_turn = false;
    } else {
        if (np->force_input_relay_get) m->lobby_force_relay = np->force_input_relay_get(np->user) != 0;
        if (np->force_turn_get) m->lobby_force_turn = np->force_turn_get(np->user) != 0;
    }
}

void np_request_own_seat(LauncherModel *m, const TovrelLauncherCNetplayCallbacks *np, const NpSeats &seats, int to) {
    // `to` indexes the eight-seat arrays unchecked, so the caller must pass 0 to 7.
    if (seats.occupied[to]) {
        if (np->seat_swap_request && np->seat_swap_request(np->user, to) != 0)
            std::snprintf(m->netplay_status, sizeof m->netplay_status, "Could not ask %s to swap seats.",
                          seats.member[to].name);
        return;
    }
    // A session without move support gets the same message as a refusal. Seats count from 0 but
    // are shown from 1, so seat 0 reads as P1.
    if (!np->seat_move_request || np->seat_move_request(np->user, to) != 0)
        std::snprintf(m->netplay_status, sizeof m->netplay_status, "Could not move to P%d (seat refused by the host).",
                      to + 1);
}
