// The messages of the lobby service that the client understands: the
// welcome, entering and refreshing a lobby, errors and the end of a
// membership.
#include <cstdio>
#include <cstring>

#include "netplay/lobby/psx_lobby_internal.h"
#include "netplay/lobby/psx_lobby_json.h"

namespace {

// Turns one JSON text from the lobby service into changes of the shared client state g_lc.
// lobby_handle_message reads the op and hands the whole text to one handler; entering and
// refreshing a lobby both take in the endpoints, host id, match caps and members, in that order. A
// field the message leaves out keeps its value or takes a default, depending on the handler. The
// player id stored by welcome has to come first, because the local seat, its ready state and the
// host role are found by comparing ids with it.
constexpr size_t kSlotObjectMax = 767, kCapsObjectMax = 1023, kOfferObjectMax = 511;

// The codes of an "error" that make the join record invalid.
const char *const kJoinErrors[] = {"bad_password",     "full",         "gone",
                                   "already_in_lobby", "lobby_limit",  "version_mismatch",
                                   "game_mismatch",    "disc_mismatch"};

// Fills one entry of g_lc.members from one object of "slots". It starts from a blank member, so
// nothing of whoever held this index before shows through. An object without "slot" takes its
// position in the array as its seat, and an offer that names no abilities counts as able to run
// openbios but not scph1001.
void read_member(const std::string &object, int index, void *) {
    PsxLobbyMember &m = g_lc.members[index];
    m = PsxLobbyMember{};
    const char *o = object.c_str();
    m.slot = lobby_json_int(o, "slot", index);
    lobby_json_string(o, "player_id", m.player_id, sizeof m.player_id);
    lobby_json_string(o, "display_name", m.display_name, sizeof m.display_name);
    m.ready = lobby_json_bool(o, "ready", 0);
    std::string offer;
    if (lobby_json_object(o, "bios_offer", &offer, kOfferObjectMax)) {
        m.has_bios_offer = 1;
        m.can_openbios = lobby_json_bool(offer.c_str(), "can_openbios", 1);
        m.can_scph1001 = lobby_json_bool(offer.c_str(), "can_scph1001", 0);
        char prefer[24];
        lobby_json_string(offer.c_str(), "prefer", prefer, sizeof prefer);
        m.prefer_openbios = std::strcmp(prefer, "openbios") == 0;
    }
}

}  // namespace

// Rebuilds the member list and finds the local player in it by id. The seat found here replaces
// the local_slot read from the message; when no id matches, or the own id is still empty,
// local_slot keeps its value but local_ready falls to 0.
void lobby_read_members(const char *text) {
    g_lc.member_count =
        lobby_json_each_object(text, "slots", kSlotObjectMax + 1, kLobbyMaxMembers, read_member, nullptr);
    g_lc.local_ready = 0;
    for (int i = 0; i < g_lc.member_count; i++) {
        const PsxLobbyMember &m = g_lc.members[i];
        if (g_lc.player_id[0] && std::strcmp(m.player_id, g_lc.player_id) == 0) {
            g_lc.local_ready = m.ready;
            g_lc.join.local_slot = m.slot;
        }
    }
}

namespace {

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// Replaces g_lc.caps as a whole or not at all: a message without usable "match_caps" leaves the
// current ones. The new set is built in a local copy with a default for each missing field, so a
// value from earlier caps does not survive a message that omits it.
void ingest_match_caps_from_json(const char *text) {
    std::string o;
    if (!lobby_json_object(text, "match_caps", &o, kCapsObjectMax + 1) || o.size() < 2) return;
    PsxLobbyMatchCaps c = lobby_reset_caps();
    const char *t = o.c_str();
    c.aspect_num = lobby_json_int(t, "aspect_num", 4);
    c.aspect_den = lobby_json_int(t, "aspect_den", 3);
    c.turbo_loads = lobby_json_bool(t, "turbo_loads", 0);
    c.bios_hle = lobby_json_bool(t, "bios_hle", 1);
    c.fast_boot = lobby_json_bool(t, "fast_boot", 0);
    c.auto_skip_fmv = lobby_json_bool(t, "auto_skip_fmv", 0);
    // Out-of-range numbers are pulled to the nearest limit instead of refused: a delay of 25
    // becomes 20 and a prediction of 1 becomes 2.
    c.input_delay = clamp(lobby_json_int(t, "input_delay", 2), 0, 20);
    c.input_prediction = clamp(lobby_json_int(t, "input_prediction", 4), 2, 16);
    c.force_input_relay = lobby_json_bool(t, "force_input_relay", 0);
    c.force_turn = lobby_json_bool(t, "force_turn", 0);
    c.rollback = lobby_json_bool(t, "rollback", 0);
    c.multitap_analog = lobby_json_bool(t, "multitap_analog", 0);
    lobby_json_string(t, "language", c.language, sizeof c.language);
    lobby_json_string(t, "session_bios", c.session_bios, sizeof c.session_bios);
    // A name other than these two is stored as empty, which psx_lobby_request_start treats as
    // still to be settled.
    if (std::strcmp(c.session_bios, "openbios") != 0 && std::strcmp(c.session_bios, "scph1001") != 0)
        c.session_bios[0] = 0;
    c.valid = 1;
    g_lc.caps = c;
}

namespace {

// A string field that replaces dst only when present.
void keep_or_read(const char *text, const char *key, char *dst, size_t size) {
    char value[64];
    if (lobby_json_find(text, key) && lobby_json_string(text, key, value, sizeof value))
        std::snprintf(dst, size, "%s", value);
}

// An absent or empty id leaves the known host id in place, so enter_lobby clears the field itself
// before calling this.
void read_host_player_id(const char *text) {
    char id[40];
    if (lobby_json_string(text, "host_player_id", id, sizeof id) && id[0])
        std::snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "%s", id);
}

// Sets up the state for a lobby just created or joined. The defaults follow the role: a creator is
// host, sits in seat 0 and counts one player, whatever "player_count" says; a guest falls back to
// seat 1, two players and two slots.
void enter_lobby(const char *text, bool created) {
    for (int &latency : g_lc.member_latency) latency = -1;
    g_lc.member_ping_ms = 0;
    g_lc.in_lobby = 1;
    g_lc.is_host = created;
    g_lc.all_ready = 0;
    g_lc.launch_pending = 0;
    PsxLobbyJoinInfo &j = g_lc.join;
    j.valid = 1;
    lobby_json_string(text, "lobby_id", j.lobby_id, sizeof j.lobby_id);
    j.session_id = lobby_json_int(text, "session_id", 1);
    j.local_slot = lobby_json_int(text, "local_slot", created ? 0 : 1);
    lobby_json_string(text, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    lobby_json_string(text, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    j.player_count = created ? 1 : lobby_json_int(text, "player_count", 2);
    j.max_slots = lobby_json_int(text, "max_slots", created ? psx_lobby_max_slots() : 2);
    j.last_error[0] = 0;
    g_lc.host_player_id[0] = 0;
    // The creator is the host until the message says otherwise; read_host_player_id then overrides
    // this when it carries an id.
    if (created) std::snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "%s", g_lc.player_id);
    read_host_player_id(text);
    ingest_match_caps_from_json(text);
    fill_peer_bind_from_join();
    lobby_read_members(text);
    // A "created" answer without slots would leave the host with an empty list, so the own player
    // is entered as the only member.
    if (created && g_lc.member_count == 0) {
        PsxLobbyMember &m = g_lc.members[0];
        m = PsxLobbyMember{};
        std::snprintf(m.player_id, sizeof m.player_id, "%s", g_lc.player_id);
        std::snprintf(m.display_name, sizeof m.display_name, "%s", g_lc.display_name);
        g_lc.member_count = 1;
    }
    if (created) lobby_reach_arm_host_advertisement();
}

}  // namespace

// Unlike enter_lobby, each field falls back to its present value, so a partial message changes
// only what it carries.
void lobby_read_endpoints_and_counts(const char *text) {
    PsxLobbyJoinInfo &j = g_lc.join;
    keep_or_read(text, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    keep_or_read(text, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    j.player_count = lobby_json_int(text, "player_count", j.player_count);
    j.max_slots = lobby_json_int(text, "max_slots", j.max_slots);
    j.session_id = lobby_json_int(text, "session_id", j.session_id);
}

namespace {

// A match the launch started keeps the binding the launch gave it (the
// service's relay, say) until the players are back in the lobby: a refresh
// that arrives meanwhile, with the lobby's own endpoints, would point the
// match at peers it cannot reach behind a NAT.
bool match_bound() { return g_lc.launch_pending || g_lc.launch_handoff; }

// Applies a "lobby_update". While a match is bound, the message is still read in full, and the
// launch's endpoints, bind, session id and relay flag are then put back from the copies; player
// count, slots, ready state, host and members follow the message even then.
void refresh_lobby(const char *text) {
    g_lc.in_lobby = 1;
    const bool bound = match_bound();
    // Both copies have to be taken before the reads below, which overwrite the join record and the
    // caps.
    const PsxLobbyJoinInfo launched = g_lc.join;
    const int launched_relay = g_lc.caps.force_input_relay;
    lobby_read_endpoints_and_counts(text);
    g_lc.all_ready = lobby_json_bool(text, "all_ready", 0);
    read_host_player_id(text);
    // The role is worked out again on each update, so it follows a change of host; with either id
    // unknown it stays as it was.
    if (g_lc.host_player_id[0] && g_lc.player_id[0]) g_lc.is_host = !std::strcmp(g_lc.host_player_id, g_lc.player_id);
    ingest_match_caps_from_json(text);
    if (bound) {
        PsxLobbyJoinInfo &j = g_lc.join;
        std::memcpy(j.host_endpoint, launched.host_endpoint, sizeof j.host_endpoint);
        std::memcpy(j.guest_endpoint, launched.guest_endpoint, sizeof j.guest_endpoint);
        std::memcpy(j.local_bind, launched.local_bind, sizeof j.local_bind);
        std::memcpy(j.peer_endpoint, launched.peer_endpoint, sizeof j.peer_endpoint);
        j.session_id = launched.session_id;
        if (g_lc.caps.valid) g_lc.caps.force_input_relay = launched_relay;
    } else {
        fill_peer_bind_from_join();
    }
    lobby_read_members(text);
}

// Outside a lobby any error invalidates the join record. Inside one, only the listed codes do, so
// a refused request with another code leaves the membership standing.
void handle_error(const char *text) {
    lobby_json_string(text, "code", g_lc.join.last_error, sizeof g_lc.join.last_error);
    bool invalidates = !g_lc.in_lobby;
    for (const char *code : kJoinErrors) invalidates = invalidates || !std::strcmp(code, g_lc.join.last_error);
    if (invalidates) g_lc.join.valid = 0;
}

// Stores the id the service gave this player, then queues the first requests. lobby_enqueue does
// not send by itself; the texts go out at the next flush, such as the one at the start of the
// following pump.
void welcome(const char *text) {
    lobby_json_string(text, "player_id", g_lc.player_id, sizeof g_lc.player_id);
    if (g_lc.display_name[0])
        lobby_enqueue(LobbyJsonWriter("hello").str("display_name", g_lc.display_name).done().c_str());
    lobby_enqueue(LobbyJsonWriter("list").done().c_str());
    if (psx_lobby_connected()) lobby_queue_turn_request();
}

}  // namespace

// Entry point for each text frame. A text without an op, or with one not named here, is dropped
// without touching the state.
void lobby_handle_message(const char *text) {
    char op[32];
    if (!lobby_json_string(text, "op", op, sizeof op)) return;
    if (!std::strcmp(op, "welcome"))
        welcome(text);
    else if (!std::strcmp(op, "created") || !std::strcmp(op, "joined"))
        enter_lobby(text, op[0] == 'c');
    else if (!std::strcmp(op, "lobby_update"))
        refresh_lobby(text);
    else if (!std::strcmp(op, "lobby_list"))
        lobby_read_list(text);
    else if (!std::strcmp(op, "signal"))
        lobby_receive_signal(text);
    else if (!std::strcmp(op, "turn_credentials"))
        lobby_receive_turn_credentials(text);
    else if (!std::strcmp(op, "launch"))
        lobby_handle_launch(text);
    else if (!std::strcmp(op, "error"))
        handle_error(text);
    else if (!std::strcmp(op, "lobby_closed") || !std::strcmp(op, "left") || !std::strcmp(op, "kicked"))
        lobby_leave_state(true);
}
