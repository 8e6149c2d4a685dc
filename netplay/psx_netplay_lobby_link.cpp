// The lobby client of this build connects and pumps its connection; it
// carries no TURN credentials and no ICE signals yet.
#include "netplay/psx_netplay_lobby_link.h"

#include "netplay/psx_lobby_client.h"

bool np_lobby_turn_credentials(NpLobbyTurn *) { return false; }
void np_lobby_request_turn_credentials() {}
void np_lobby_pump() { psx_lobby_pump(); }
int np_lobby_send_signal(uint32_t, uint8_t, const char *) { return -1; }
int np_lobby_poll_signal(uint32_t *, uint8_t *, char *, int) { return 0; }
const char *np_lobby_default_url() { return ""; }
const char *np_lobby_joined_id() { return ""; }
int np_lobby_is_host() { return 0; }
