// The debug commands that reach the savestate module and the front end's
// game options; the core's command table holds their rows.
#include "frontend/debug_commands_front.h"

#include <cstring>

#include "diagnostics/debug_commands.h"
#include "diagnostics/debug_json.h"
#include "diagnostics/debug_server.h"
#include "frontend/game_options_store.h"
#include "netplay/psx_netplay.h"
#include "state/savestate.h"

namespace {

void send_error(int32_t id, const char *error) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, error);
}

void cmd_savestate(int32_t id, const char *line) {
    const int32_t slot = json_get_int(line, "slot", -1);
    if (slot < 0) return send_error(id, "missing slot");
    char op[16];
    if (!json_get_str(line, "op", op, sizeof op)) return send_error(id, "missing op");
    const bool save = std::strcmp(op, "save") == 0;
    if (!save && std::strcmp(op, "load") != 0) return send_error(id, "op must be save|load");
    int accepted;
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) return send_error(id, "savestate refused (netplay guest; host-only)");
        accepted = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
    } else {
        accepted = save ? savestate_request_save(slot) : savestate_request_load(slot);
    }
    if (!accepted)
        return send_error(id, "savestate request refused (LLE run cannot load states; check slot / configuration / "
                              "netplay host)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

void cmd_savestate_status(int32_t id, const char *) {
    char status[512];
    if (savestate_status_json(status, sizeof status) <= 0) status[0] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, status[0] ? "," : "", status);
}

void cmd_game_options(int32_t id, const char *) {
    static char go[65536];  // emulation thread only
    if (game_options_debug_json(go, sizeof go) <= 0) std::strcpy(go, "{}");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, go);
}

}  // namespace

void frontend_debug_commands_register() {
    debug_server_register("savestate", cmd_savestate);
    debug_server_register("savestate_status", cmd_savestate_status);
    debug_server_register("game_options", cmd_game_options);
}
