// What the lobby client knows beyond the connection: the listed lobbies,
// the members' latencies and BIOS offers, and the session BIOS they settle on.
#include <cstdio>
#include <cstring>

#include "netplay/lobby/psx_lobby_internal.h"
#include "netplay/lobby/psx_lobby_json.h"

namespace {

constexpr size_t kListObjectMax = 1535;
constexpr int kMaxLanEndpoints = 4;

// The strings of a "lan_endpoints" array: no escapes, at most 63
// characters each, empty ones skipped, at most 4; anything but a string,
// white space or a comma ends it.
void read_lan_endpoints(const char *object, PsxLobbyListEntry &e) {
    const char *p = lobby_json_find(object, "lan_endpoints");
    if (!p) return;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    // Steps past the bracket in the same move, so the loop starts at the first element.
    if (*p++ != '[') return;
    while (e.lan_endpoint_count < kMaxLanEndpoints) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ',') p++;
        if (*p != '"') return;
        const char *start = ++p;
        while (*p && *p != '"') p++;
        const size_t n = size_t(p - start);
        // The count rises only for a non-empty string, and 63 characters plus the terminator fill
        // the 64 bytes.
        if (n > 0) std::snprintf(e.lan_endpoints[e.lan_endpoint_count++], 64, "%.*s", int(n < 63 ? n : 63), start);
        // A string cut off by the end of the text leaves p on the terminator; stepping over it
        // would read past the end. The next round then returns.
        if (*p) p++;
    }
}

bool passes_filter(const PsxLobbyListEntry &e) {
    // With no game name set, lobbies of every game pass.
    if (g_lc.game_name[0] && std::strcmp(g_lc.game_name, e.game_name) != 0) return false;
    const char *own = psx_lobby_game_version();
    // A dev build sees every version, and a lobby that names no version is shown to every build;
    // otherwise the two must match exactly.
    return !std::strcmp(own, "dev") || !e.game_version[0] || !std::strcmp(own, e.game_version);
}

void read_entry(const std::string &object, int, void *) {
    if (g_lc.lobby_count >= kLobbyMaxListed) return;
    PsxLobbyListEntry &e = g_lc.lobbies[g_lc.lobby_count];
    // The entry is filled in place at the end of the list, where a rejected object may have left
    // its fields, so it is cleared first.
    e = PsxLobbyListEntry{};
    e.latency_ms = -1;
    const char *o = object.c_str();
    lobby_json_string(o, "lobby_id", e.lobby_id, sizeof e.lobby_id);
    lobby_json_string(o, "name", e.name, sizeof e.name);
    lobby_json_string(o, "game_name", e.game_name, sizeof e.game_name);
    lobby_json_string(o, "game_version", e.game_version, sizeof e.game_version);
    e.player_count = lobby_json_int(o, "player_count", 0);
    e.max_slots = lobby_json_int(o, "max_slots", 2);
    e.has_password = lobby_json_bool(o, "has_password", 0);
    lobby_json_string(o, "host_endpoint", e.host_endpoint, sizeof e.host_endpoint);
    read_lan_endpoints(o, e);
    if (!passes_filter(e)) return;  // its place goes to the next object
    // Must come after the filter: filled in earlier, "dev" would differ from a client of version
    // 1.2 and hide a lobby that the empty version lets through.
    if (!e.game_version[0]) std::snprintf(e.game_version, sizeof e.game_version, "dev");
    g_lc.lobby_count++;
}

// The member in a seat among the listed ones, or null.
const PsxLobbyMember *member_with_id(const char *player_id) {
    // An empty id matches nobody; otherwise a player without an id would be taken for a member
    // without one.
    if (!player_id || !player_id[0]) return nullptr;
    for (int i = 0; i < g_lc.member_count; i++)
        if (!std::strcmp(g_lc.members[i].player_id, player_id)) return &g_lc.members[i];
    return nullptr;
}

// Whether the array value of `key` ends with its "]" (brackets and braces
// counted outside strings).
bool array_closed(const char *text, const char *key) {
    const char *p = lobby_json_find(text, key);
    if (!p) return false;
    p += std::strspn(p, " \t\r\n");
    if (*p != '[') return false;
    int depth = 0;
    for (bool in_string = false; *p; p++) {
        if (in_string) {
            // An escaped character is skipped whole, so an escaped quote does not end the string.
            if (*p == '\\' && p[1])
                p++;
            else if (*p == '"')
                in_string = false;
        } else if (*p == '"') {
            in_string = true;
        } else if (*p == '[' || *p == '{') {
            // For [{"a":"]"}] the depth goes 1, 2, then back to 1 and 0, and the bracket inside
            // the string is not counted. A text cut after the brace stops at depth 1 and gives
            // false.
            depth++;
        } else if ((*p == ']' || *p == '}') && --depth == 0) {
            return *p == ']';
        }
    }
    return false;
}

}  // namespace

void lobby_read_list(const char *text) {
    // Has to run before the count is cleared and the entries are overwritten, while the old list
    // is still readable.
    lobby_list_rtt_snapshot();
    g_lc.lobby_count = 0;
    // Objects that fail the filter do not count towards the 32 kept.
    lobby_json_each_object(text, "lobbies", kListObjectMax + 1, 1 << 30, read_entry, nullptr);
    // True tells the measuring side that the list may be incomplete: either it is full, or the
    // text ended before the array was closed.
    lobby_list_rtt_after_list(g_lc.lobby_count == kLobbyMaxListed || !array_closed(text, "lobbies"));
}

int psx_lobby_list_count() { return g_lc.lobby_count; }

int psx_lobby_list_get(int i, PsxLobbyListEntry *out) {
    if (!out || i < 0 || i >= g_lc.lobby_count) return 0;
    *out = g_lc.lobbies[i];
    return 1;
}

int psx_lobby_member_is_host(const PsxLobbyMember *member) {
    // Two unknown ids would compare equal, so both must be non-empty.
    return member && member->player_id[0] && g_lc.host_player_id[0] &&
                   !std::strcmp(member->player_id, g_lc.host_player_id)
               ? 1
               : 0;
}

int psx_lobby_member_latency_ms(int slot) {
    if (slot < 0 || slot >= kLobbyMaxMembers) return -1;
    const PsxLobbyMember *own = member_with_id(g_lc.player_id);
    // The player's own seat has no round trip to show. For the others it is the largest value
    // seen, from the local probes or from their reports.
    if (own && own->slot == slot) return -1;
    return g_lc.member_latency[slot];
}

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer *offer) {
    // Null withdraws the offer. An enabled offer that names no BIOS is given OpenBIOS, so an
    // enabled offer always has one to settle on.
    g_lc.bios_offer = offer ? *offer : PsxLobbyBiosOffer{};
    if (g_lc.bios_offer.enabled && !g_lc.bios_offer.can_openbios && !g_lc.bios_offer.can_scph1001)
        g_lc.bios_offer.can_openbios = 1;
}

const PsxLobbyBiosOffer *psx_lobby_bios_offer() { return &g_lc.bios_offer; }

namespace {

// scph1001 needs every counted member to be able to run it; one who cannot settles it on openbios.
// Among members who all can, the host's wish for scph1001 beats a guest's preference for openbios,
// and without that wish a single preference for openbios decides.
const char *settled_session_bios() {
    bool considered = false, lacks_scph = false, prefers_open = false, host_wants_scph = false;
    for (int i = 0; i < g_lc.member_count; i++) {
        const PsxLobbyMember &m = g_lc.members[i];
        // An entry with neither id nor name is an empty seat and must not count as a member
        // lacking the BIOS.
        if (!m.player_id[0] && !m.display_name[0]) continue;
        considered = true;
        if (!m.has_bios_offer || !m.can_scph1001) lacks_scph = true;
        if (m.has_bios_offer && m.prefer_openbios) prefers_open = true;
        if (g_lc.host_player_id[0] && !std::strcmp(m.player_id, g_lc.host_player_id) && m.has_bios_offer &&
            m.can_scph1001 && !m.prefer_openbios)
            host_wants_scph = true;
    }
    const PsxLobbyBiosOffer &local = g_lc.bios_offer;
    // Without a local offer only the members' entries decide, and with nobody to consider the
    // answer is openbios.
    if (!local.enabled) {
        if (!considered || lacks_scph) return "openbios";
        if (host_wants_scph) return "scph1001";
        return prefers_open ? "openbios" : "scph1001";
    }
    if (!local.can_scph1001) return "openbios";
    // The host goes by its own offer here, without needing its entry in the member list to be up
    // to date.
    if (g_lc.is_host && !local.prefer_openbios) return lacks_scph ? "openbios" : "scph1001";
    prefers_open = prefers_open || local.prefer_openbios;
    if (lacks_scph) return "openbios";
    if (host_wants_scph) return "scph1001";
    return prefers_open ? "openbios" : "scph1001";
}

}  // namespace

int psx_lobby_settle_session_bios(char *dst, int len) {
    // Both names have 8 characters, so 9 bytes hold either one with its terminator.
    if (!dst || len < 9) return -1;
    std::snprintf(dst, size_t(len), "%s", settled_session_bios());
    return 0;
}
