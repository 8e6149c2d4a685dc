// The messages of the lobby service that the client understands so far: the
// welcome that gives this player its id.
#include <cstring>

#include "netplay/psx_lobby_internal.h"
#include "netplay/psx_lobby_json.h"

void lobby_handle_message(const char *text) {
    char op[32];
    if (!lobby_json_string(text, "op", op, sizeof op)) return;
    if (std::strcmp(op, "welcome") == 0) lobby_json_string(text, "player_id", g_lc.player_id, sizeof g_lc.player_id);
}
