// The netplay front's view of the online lobby client: its TURN
// credentials, its pump and the ICE signals it relays between the peers.
#include "netplay/session/psx_netplay_lobby_link.h"

#include <cstdio>

#include "netplay/lobby/psx_lobby_client.h"

// The texts are copied out, so the caller's struct does not depend on the lobby client's storage.
// Each snprintf is bounded by its field: a longer text is cut and still terminated. `out` is left
// untouched when the result is false.
bool np_lobby_turn_credentials(NpLobbyTurn *out) {
    const PsxLobbyTurnCredentials *t = psx_lobby_turn_credentials();
    if (!out || !t->valid) return false;
    *out = NpLobbyTurn{};
    std::snprintf(out->stun_host, sizeof out->stun_host, "%s", t->stun_host);
    out->stun_port = t->stun_port;
    std::snprintf(out->turn_host, sizeof out->turn_host, "%s", t->turn_host);
    std::snprintf(out->turn_user, sizeof out->turn_user, "%s", t->username);
    std::snprintf(out->turn_pass, sizeof out->turn_pass, "%s", t->password);
    out->turn_port = t->turn_port;
    return true;
}

void np_lobby_request_turn_credentials() { psx_lobby_request_turn_credentials(); }

void np_lobby_pump() { psx_lobby_pump(); }

int np_lobby_send_signal(uint32_t kind, uint8_t flag, const char *text) {
    return psx_lobby_send_signal(int(kind), flag, text);
}

// The client reports through ints, so locals take them before narrowing. `kind` and `flag` may be
// null, and neither is written when no signal is waiting.
int np_lobby_poll_signal(uint32_t *kind, uint8_t *flag, char *text, int cap) {
    int k = 0, f = 0;
    if (!psx_lobby_poll_signal(&k, &f, text, cap)) return 0;
    if (kind) *kind = uint32_t(k);
    if (flag) *flag = uint8_t(f);
    return 1;
}

const char *np_lobby_default_url() { return psx_lobby_default_url(); }

// Gives an empty string instead of null without a valid join, so np_ice_note_lobby can test the
// first character directly.
const char *np_lobby_joined_id() { return psx_lobby_join_info()->valid ? psx_lobby_join_info()->lobby_id : ""; }

int np_lobby_is_host() { return psx_lobby_is_host(); }
