// The profile commands whose sources live above the core: the present
// stack's profile and the text translation's report.
#include <cstdint>

#include "diagnostics/server/debug_commands.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "frontend/debug/debug_commands_front.h"
#include "frontend/present/present_ring.h"
#include "mods/xlate/text_xlate.h"

namespace {

void cmd_stack_profile(int32_t id, const char *) {
    static char buffer[24576];
    const int n = stack_profile_json(buffer, sizeof buffer);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, n > 0 ? buffer : "null");
}

void cmd_xlate(int32_t id, const char *line) {
    static char buffer[1048576];
    char sub[32] = "stats";
    json_get_str(line, "sub", sub, sizeof sub);
    const int32_t n = text_xlate_debug_json(sub, buffer, (int32_t)sizeof buffer);
    buffer[n < 0 ? 0 : n > (int32_t)sizeof buffer - 1 ? (int32_t)sizeof buffer - 1 : n] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, buffer[0] ? buffer : "null");
}

}  // namespace

void frontend_debug_profile_commands_register() {
    debug_server_register("stack_profile", cmd_stack_profile);
    debug_server_register("xlate", cmd_xlate);
}
