/*
 * Turns the player's netplay requests into calls through the session's callback table and puts the
 * outcome into the model, with failures as sentences in `netplay_status`. The path runs from
 * connecting and listing, through joining a lobby, to copying the launch record the session fills
 * and setting the exit code. A listed row without a password is joined through the same routine as
 * a lobby given by id. Beside this path stand the rebuild of the host's address list and plain
 * rules for ports, seats, input delay and prediction.
 */
#include "launcher/model/launcher_netplay_actions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_udp.h"

namespace {

// Null for a null model or while netplay is unavailable, so callers need one check before they use
// either.
const TovrelLauncherCNetplayCallbacks *table(const LauncherModel *m) {
    return m && m->netplay_available ? m->netplay : nullptr;
}

bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

void add_address(LauncherModel *m, const char *address, const char *label) {
    // Addresses are unique by exact text and stop at eight; a repeated address keeps its first
    // label.
    if (!address[0] || m->host_address_count >= 8) return;
    for (int i = 0; i < m->host_address_count; i++)
        if (std::strcmp(m->host_addresses[i].address, address) == 0) return;
    LauncherHostAddress &a = m->host_addresses[m->host_address_count++];
    launcher_copy_text(a.address, address);
    launcher_copy_text(a.label, label);
}

}  // namespace

void np_connect_and_list(LauncherModel *m) {
    const TovrelLauncherCNetplayCallbacks *np = table(m);
    if (!np) return;
    // The name goes out before any connect or list request; an empty one is not sent.
    if (np->set_player_name && m->settings.player_name[0]) np->set_player_name(np->user, m->settings.player_name);
    if (np->connected && np->connected(np->user)) {
        if (np->connecting) np->connecting(np->user);
        if (np->request_list) np->request_list(np->user);
        m->lobby_list_requested = true;
        return;
    }
    // An attempt already under way is left to finish. Without a `connecting` slot none is assumed,
    // so `connect` is called.
    if ((!np->connecting || !np->connecting(np->user)) && np->connect) np->connect(np->user);
    if (np->request_list) np->request_list(np->user);
    m->lobby_list_requested = true;
    launcher_copy_text(m->netplay_status, "Connecting to lobby server\u2026");
}

void np_refresh_host_ip(LauncherModel *m) {
    if (!m) return;
    m->host_address_count = 0;
    // Reads `netplay` directly, so the list is rebuilt even while `netplay_available` is false.
    const TovrelLauncherCNetplayCallbacks *np = m->netplay;
    if (np && np->local_address_get) {
        for (int i = 0; i < 8; i++) {
            TovrelLauncherCNetplayLocalAddress a{};
            if (!np->local_address_get(np->user, i, &a)) break;
            // Ends both texts by force, since they are read as C strings below.
            a.address[sizeof a.address - 1] = a.label[sizeof a.label - 1] = '\0';
            add_address(m, a.address, a.label);
        }
    }
    // The single-address slot is asked only when the list gave nothing.
    if (m->host_address_count == 0) {
        if (!np || !np->local_ip) {
            launcher_copy_text(m->host_ip, "Unavailable");
            return;
        }
        char buf[64] = {};
        if (np->local_ip(np->user, buf, sizeof buf) && buf[0]) {
            buf[sizeof buf - 1] = '\0';
            add_address(m, buf, "Local network");
        }
    }
    // `preferred_ip` is left alone here, so it can still match on a later refresh.
    if (m->host_address_count == 0) {
        launcher_copy_text(m->host_ip, "Unavailable");
        return;
    }
    // Without a stored preference, the address shown so far is looked for. If A and B are listed
    // and C is wanted, position 0 stands, and A replaces C in both fields below.
    const char *wanted = m->preferred_ip[0] ? m->preferred_ip : m->host_ip;
    int chosen = 0;
    for (int i = 0; i < m->host_address_count; i++)
        if (std::strcmp(m->host_addresses[i].address, wanted) == 0) {
            chosen = i;
            break;
        }
    launcher_copy_text(m->host_ip, m->host_addresses[chosen].address);
    launcher_copy_text(m->preferred_ip, m->host_addresses[chosen].address);
}

void np_error_text(const char *code, char *out, size_t size) {
    static const struct {
        const char *code, *text;
    } kTexts[] = {
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing \u2014 have guests rejoin, then retry Play."},
        {"relay_unavailable",
         "Lobby UDP SFU is unavailable. Fix INPUT_RELAY_* on the lobby server (online matches require it)."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy tovrel-net-server main."},
        {"connect_timeout_ice",
         "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
    };
    if (!out || size == 0) return;
    // Codes match exactly, case included. A null code ends as "Lobby error: " with nothing after
    // it, and a sentence too long for `out` is cut but still terminated.
    for (const auto &t : kTexts)
        if (code && std::strcmp(code, t.code) == 0) {
            std::snprintf(out, size, "%s", t.text);
            return;
        }
    std::snprintf(out, size, "Lobby error: %s", code ? code : "");
}

void np_ingest_last_error(LauncherModel *m, const TovrelLauncherCNetplayCallbacks *np) {
    if (!m || !np || !np->last_error) return;
    const char *code = np->last_error(np->user);
    if (!code || !code[0]) return;
    // The sentence is made before the clear, because `code` points to text handed out by the
    // session.
    np_error_text(code, m->netplay_status, sizeof m->netplay_status);
    if (np->clear_last_error) np->clear_last_error(np->user);
}

int np_room_seats(const LauncherModel *m, int seats) {
    // A count of 2 or more passes unclamped, so 10 stays 10. With `seats` 0 the game's count
    // decides: 1 gives 2, 4 gives 4 and 12 gives 8.
    if (seats >= 2) return seats;
    return std::clamp(m ? m->players : 2, 2, 8);
}

bool np_join_lobby(LauncherModel *m, const char *lobby_id, const char *password, int seats, const char *no_answer_text,
                   const char *other_failure_text) {
    const TovrelLauncherCNetplayCallbacks *np = table(m);
    if (!np || !np->join) return false;
    char bind[64] = {};
    // The local UDP bind text comes first because `join` takes it as an argument; if that fails,
    // the session is not asked.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        launcher_copy_text(m->netplay_status, "No free UDP port near 7778. Try again.");
        return false;
    }
    const int r = np->join(np->user, lobby_id, password ? password : "", bind);
    if (r != 0) {
        launcher_copy_text(m->netplay_status, r == -2   ? "Incorrect password."
                                              : r == -3 ? no_answer_text
                                                        : other_failure_text);
        return false;
    }
    // The id "lan:abc" marks a LAN room with the endpoint "abc"; other ids clear the endpoint. The
    // room fields change only after a successful join, and `lobby_id` must not be null.
    m->in_lan_room = starts_with(lobby_id, "lan:");
    launcher_copy_text(m->room_endpoint, m->in_lan_room ? lobby_id + 4 : "");
    m->room_seats = np_room_seats(m, seats);
    return true;
}

void np_join_selected(LauncherModel *m) {
    const TovrelLauncherCNetplayCallbacks *np = table(m);
    if (!np) return;
    if (m->selected_lobby < 0) {
        launcher_copy_text(m->netplay_status, "Select a lobby from the server list.");
        return;
    }
    // The row is fetched afresh, since `selected_lobby` is just an index and the list may have
    // changed since it was picked.
    TovrelLauncherCNetplayLobby row{};
    if (!np->list_get || !np->list_get(np->user, m->selected_lobby, &row)) {
        launcher_copy_text(m->netplay_status, "Selected lobby is no longer available.");
        return;
    }
    row.id[sizeof row.id - 1] = '\0';
    // A locked row is not joined here: the password typed earlier is wiped and the modal is opened
    // instead.
    if (row.has_password) {
        m->join_password[0] = '\0';
        m->join_password_open = true;
        return;
    }
    np_join_lobby(m, row.id, "", row.max_slots,
                  "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.",
                  "Could not join lobby.");
}

void np_try_launch(LauncherModel *m) {
    const TovrelLauncherCNetplayCallbacks *np = table(m);
    if (!np || !np->fill_launch) return;
    TovrelLauncherCNetplayLaunch launch{};
    if (!np->fill_launch(np->user, &launch) || !launch.requested) return;
    const TovrelLauncherCModProvider *mods = m->mods;
    // Mods are committed before the launch is accepted. On failure the pending launch is not
    // cleared and the exit code is not set, and the reason shows in both status texts.
    if (mods && mods->commit_netplay && !mods->commit_netplay(mods->user_data, launcher_model_rom_path(m))) {
        const char *why = mods->error ? mods->error(mods->user_data) : nullptr;
        launcher_copy_text(m->mod_status, why && why[0] ? why : "The mod operation failed.");
        std::snprintf(m->netplay_status, sizeof m->netplay_status, "Cannot start: %s", m->mod_status);
        return;
    }
    m->settings.netplay_launch = launch;
    if (np->clear_launch_pending) np->clear_launch_pending(np->user);
    m->exit_code = 1;
}

bool np_port_text_valid(const char *text) {
    // At most five characters keep the number within the range of `atoi`. Leading zeros pass, so
    // "00080" counts as 80, while "0", "+80" and "65536" fail.
    if (!text || !text[0] || std::strlen(text) > 5) return false;
    for (const char *c = text; *c; c++)
        if (*c < '0' || *c > '9') return false;
    const int port = std::atoi(text);
    return port >= 1 && port <= 65535;
}

int np_auto_input_delay(int t, bool rollback, bool forced_turn) {
    // Without rollback the delay is 3 plus one for each started 33 ms: 33 gives 4, 34 gives 5, and
    // from 529 on the cap of 20 holds.
    if (!rollback) return t <= 0 ? 4 : std::min(20, (t + 32) / 33 + 3);
    // A forced turn raises the latency to at least 80 and adds 40: 10 becomes 120 and gives 7, 120
    // becomes 160 and gives 8.
    if (forced_turn) {
        const int u = std::max(t, 80) + 40;
        return u <= 159 ? 7 : u <= 199 ? 8 : u <= 259 ? 9 : 10;
    }
    return t <= 49 ? 3 : t <= 79 ? 4 : t <= 119 ? 6 : t <= 159 ? 7 : t <= 199 ? 8 : t <= 259 ? 9 : 10;
}

// A delay of 0 counts as 2 and gives 6, 4 gives 8, and from 12 upward the window stays at 16.
int np_auto_prediction(int input_delay) { return std::min(16, std::max(input_delay, 2) + 4); }
