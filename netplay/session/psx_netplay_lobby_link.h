#pragma once
// What the netplay front asks of the online lobby client: its TURN
// credentials, its pump, and the ICE signals it carries between the peers.
#include <cstdint>

struct NpLobbyTurn {
    char stun_host[128];
    int stun_port;
    char turn_host[128], turn_user[192], turn_pass[128];
    int turn_port;
};

// True with the lobby's valid TURN credentials.
bool np_lobby_turn_credentials(NpLobbyTurn *out);
void np_lobby_request_turn_credentials();
void np_lobby_pump();
// 0 when the lobby took the signal, -1 when there is no channel.
int np_lobby_send_signal(uint32_t kind, uint8_t flag, const char *text);
// 1 with the oldest incoming signal (text cut to cap - 1 characters), else 0.
int np_lobby_poll_signal(uint32_t *kind, uint8_t *flag, char *text, int cap);
const char *np_lobby_default_url();
const char *np_lobby_joined_id();
int np_lobby_is_host();
