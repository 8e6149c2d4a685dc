// The widescreen and video rows whose switches the front end owns: the
// native-wide switch and the scanline filter.
#include <cstdint>

#include "diagnostics/server/debug_commands.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "frontend/debug/debug_commands_front.h"
#include "frontend/present/ws_projection.h"
#include "frontend/settings/mod_settings.h"
#include "gpu/widescreen/ws_present_services.h"

namespace {

void cmd_ws_nw(int32_t id, const char *line) {
    const int32_t on = json_get_int(line, "on", -1);
    if (on >= 0) psx_ws_set_native_wide(on);
    GpuWsDebug s{};
    gpu_ws_get_debug(&s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d}", id,
                          psx_ws_get_native_wide(), s.mode, s.nw_extra);
}

void cmd_scanline(int32_t id, const char *line) {
    const int32_t on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
    float strength = 0;
    int flag = psx_video_get_scanlines(&strength);
    if (on >= 0) flag = on != 0;
    if (pct >= 0 && pct <= 100) strength = (float)pct / 100.0f;
    psx_video_set_scanlines(flag, strength);
    flag = psx_video_get_scanlines(&strength);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, flag ? 1 : 0,
                          (int)(strength * 100.0f + 0.5f));
}

}  // namespace

void frontend_debug_ws_commands_register() {
    debug_server_register("ws_nw", cmd_ws_nw);
    debug_server_register("scanline", cmd_scanline);
}
