// The messages the lobby client writes: their preconditions, defaults and
// size limits.
#include <cstdio>
#include <cstring>

#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/lobby/psx_lobby_disc.h"
#include "netplay/lobby/psx_lobby_internal.h"
#include "netplay/lobby/psx_lobby_json.h"

namespace {

// Longest messages the service takes, by kind.
constexpr size_t kCreateMax = 1535, kJoinMax = 1023, kCapsMax = 895, kReadyMax = 383;

const char *or_default(const char *value, const char *fallback) { return value && *value ? value : fallback; }

// The language as written: A-Z, a-z, 0-9, "-" and "_" only, at most 15, "en" when empty.
std::string filtered_language(const char *language) {
    // The limit counts kept characters, so dropped ones use no room: "pt_BR.UTF-8" becomes
    // "pt_BRUTF-8".
    std::string out;
    for (const char *p = language; *p && out.size() < 15; p++)
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' || *p == '_')
            out += *p;
    return out.empty() ? "en" : out;
}

// A text over the limit gives -1 and is not sent; one of exactly max bytes still goes out.
int send_limited(const std::string &json, size_t max) {
    if (json.size() > max) return -1;
    lobby_send_now(json.c_str());
    return 0;
}

}  // namespace

// Writes the caps as a bare object, without an op, to be embedded through raw(). Its keys are
// those ingest_match_caps_from_json reads. The numbers go out as they are, since the clamping
// happens on reading, and a session_bios other than the two known names is written as empty.
std::string append_match_caps_json(const PsxLobbyMatchCaps &c) {
    const bool bios_ok = !std::strcmp(c.session_bios, "openbios") || !std::strcmp(c.session_bios, "scph1001");
    LobbyJsonWriter w(nullptr);
    w.num("v", 1)
        .num("aspect_num", c.aspect_num)
        .num("aspect_den", c.aspect_den)
        .boolean("turbo_loads", c.turbo_loads)
        .boolean("bios_hle", c.bios_hle)
        .boolean("fast_boot", c.fast_boot)
        .boolean("auto_skip_fmv", c.auto_skip_fmv)
        .num("input_delay", c.input_delay)
        .num("input_prediction", c.input_prediction)
        .boolean("force_input_relay", c.force_input_relay)
        .boolean("force_turn", c.force_turn)
        .boolean("rollback", c.rollback)
        .boolean("multitap_analog", c.multitap_analog)
        .str("language", filtered_language(c.language).c_str())
        .str("session_bios", bios_ok ? c.session_bios : "");
    return w.done();
}

// Asks for the lobbies of this game. The version "dev" is left out of the filter, so such a build
// sees lobbies of every version of its game, and of all games when it has no name either.
int psx_lobby_request_list() {
    LobbyJsonWriter w("list");
    const char *version = psx_lobby_game_version();
    if (std::strcmp(version, "dev") != 0)
        w.str("game_name", g_lc.game_name).str("game_version", version);
    else if (g_lc.game_name[0])
        w.str("game_name", g_lc.game_name);
    lobby_send_now(w.done().c_str());
    // Makes the next list measure each latency again instead of carrying over the old ones.
    // Sending does not read replies, so the flag is in place before the answer can be handled.
    lobby_list_request_remeasure();
    return 0;
}

// Asks the service for a new lobby. g_lc changes only once the message is known to fit, so a
// refusal for size leaves identity, bind, error and caps as they were. The host role is not taken
// here; enter_lobby sets it when "created" arrives.
int psx_lobby_create(const char *name, const char *game_name, const char *game_version, const char *password,
                     const char *host_bind, const PsxLobbyMatchCaps *caps) {
    if (!psx_lobby_connected()) return -1;
    // The identity is stored only when the caller names a game; a version given without a game is
    // sent but not kept.
    const bool store_identity = game_name && *game_name;
    const std::string game = store_identity ? game_name : or_default(g_lc.game_name, "Game");
    // The version falls back from the argument to the stored one and then to "dev". Both strings
    // are copies, so they do not depend on g_lc while it is changed below.
    const std::string version = or_default(game_version, or_default(g_lc.game_version, "dev"));
    const char *bind = or_default(host_bind, "0.0.0.0:7777");
    LobbyJsonWriter w("create");
    w.str("name", or_default(name, "Lobby"))
        .str("game_name", game.c_str())
        .str("game_version", version.c_str())
        .str("password", password ? password : "")
        .num("max_slots", psx_lobby_max_slots())
        .str("host_bind", bind)
        .str("display_name", or_default(g_lc.display_name, "Host"))
        .str("disc_fp", psx_lobby_disc_fp().c_str());
    if (caps && caps->valid) w.raw("match_caps", append_match_caps_json(*caps));
    if (w.done().size() > kCreateMax) return -1;
    if (store_identity) psx_lobby_set_game_identity(game.c_str(), version.c_str());
    std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "%s", bind);
    g_lc.join.last_error[0] = 0;
    if (caps && caps->valid) g_lc.caps = *caps;
    lobby_warn_password_in_clear(password);
    return send_limited(w.done(), kCreateMax);
}

// Asks to enter a lobby, with name, version and disc fingerprint for the service to compare. As in
// psx_lobby_create, the size is checked before the bind is stored and the last error cleared.
int psx_lobby_join(const char *lobby_id, const char *password, const char *guest_bind) {
    if (!psx_lobby_connected() || !lobby_id) return -1;
    // The default port differs from the host's 7777, so a host and a guest on one machine do not
    // compete for the same port.
    const char *bind = or_default(guest_bind, "0.0.0.0:7778");
    LobbyJsonWriter w("join");
    w.str("lobby_id", lobby_id)
        .str("password", password ? password : "")
        .str("guest_bind", bind)
        .str("display_name", or_default(g_lc.display_name, "Guest"))
        .str("game_name", g_lc.game_name)
        .str("game_version", psx_lobby_game_version())
        .str("disc_fp", psx_lobby_disc_fp().c_str());
    if (w.done().size() > kJoinMax) return -1;
    std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "%s", bind);
    g_lc.join.last_error[0] = 0;
    lobby_warn_password_in_clear(password);
    return send_limited(w.done(), kJoinMax);
}

// Only the host of a joined lobby may change the caps. The local copy is set at once and is
// replaced again by the next update that carries "match_caps".
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps *caps) {
    if (!psx_lobby_connected() || !g_lc.in_lobby || !g_lc.is_host || !caps || !caps->valid) return -1;
    g_lc.caps = *caps;
    return send_limited(LobbyJsonWriter("set_match_caps").raw("match_caps", append_match_caps_json(*caps)).done(),
                        kCapsMax);
}

// Sends the wish only: g_lc.local_ready changes when the service's next member list shows it. The
// BIOS offer travels along when enabled, in the form read_member takes apart.
int psx_lobby_set_ready(int ready) {
    if (!psx_lobby_connected() || !g_lc.in_lobby) return -1;
    LobbyJsonWriter w("set_ready");
    w.boolean("ready", ready);
    const PsxLobbyBiosOffer &offer = g_lc.bios_offer;
    if (offer.enabled)
        w.raw("bios_offer", LobbyJsonWriter(nullptr)
                                .num("v", 1)
                                .str("prefer", offer.prefer_openbios ? "openbios" : "scph1001")
                                .boolean("can_openbios", offer.can_openbios)
                                .boolean("can_scph1001", offer.can_scph1001)
                                .done());
    return send_limited(w.done(), kReadyMax);
}

namespace {

bool host_in_lobby() { return psx_lobby_connected() && g_lc.in_lobby && g_lc.is_host; }

// Checks against the client's fixed table, not the lobby's own max_slots or whether the seat is
// taken.
bool is_seat(int slot) { return slot >= 0 && slot < kLobbyMaxMembers; }

}  // namespace

int psx_lobby_kick(int slot) {
    if (!host_in_lobby() || !is_seat(slot)) return -1;
    lobby_send_now(LobbyJsonWriter("kick").num("slot", slot).done().c_str());
    return 0;
}

// Both seats must be in range and differ. The member list is not touched here; it changes with the
// service's next update.
int psx_lobby_move_member(int from_slot, int to_slot) {
    if (!host_in_lobby() || !is_seat(from_slot) || !is_seat(to_slot) || from_slot == to_slot) return -1;
    lobby_send_now(LobbyJsonWriter("move").num("from_slot", from_slot).num("to_slot", to_slot).done().c_str());
    return 0;
}

int psx_lobby_request_start(const PsxLobbyMatchCaps *caps) {
    if (!host_in_lobby()) return -1;
    LobbyJsonWriter w("start");
    if (caps && caps->valid) {
        // Works on a copy, because an empty session_bios is settled here before the caps are
        // written, and the caller's caps are const. The settled copy is what is both sent and
        // stored, so the two agree.
        PsxLobbyMatchCaps settled = *caps;
        if (!settled.session_bios[0]) psx_lobby_settle_session_bios(settled.session_bios, sizeof settled.session_bios);
        w.raw("match_caps", append_match_caps_json(settled));
        if (w.done().size() > kCapsMax) return -1;
        g_lc.caps = settled;
    }
    return send_limited(w.done(), kCapsMax);
}
