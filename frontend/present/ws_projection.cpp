/*
 * Picks a widescreen mode from the display aspect and passes it to the GTE and the GPU's
 * widescreen engine. The last mode and aspect handed over are kept in globals, so a refresh can be
 * called repeatedly and acts only on a change.
 */
#include "frontend/present/ws_projection.h"

#include "frontend/settings/frontend_config.h"
#include "gpu/widescreen/ws_present_services.h"
#include "netplay/session/psx_netplay.h"

bool g_ws_engaged;
int32_t g_ws_projection_mode = -1;
int32_t g_ws_projection_num;
int32_t g_ws_projection_den;

namespace {

enum { WS_MODE_OFF = 0, WS_MODE_X_SCALE = 1, WS_MODE_NATIVE_WIDE = 2 };

int choose_mode(int num, int den) {
    // Cross-multiplied to avoid division: 4:3 gives 12 and 12, 8:6 gives 24 and 24, while 16:9
    // gives 48 and 36.
    const bool is_43 = num * 3 == den * 4;
    // A vertically split netplay picture takes native-wide even when g_ws_native_wide is off.
    if (g_netplay_local_viewport == 1 && psx_netplay_active() && gpu_last_frame_vertical_split_screen())
        return is_43 ? WS_MODE_OFF : WS_MODE_NATIVE_WIDE;
    if (is_43) return WS_MODE_OFF;
    return g_ws_native_wide ? WS_MODE_NATIVE_WIDE : WS_MODE_X_SCALE;
}

}  // namespace

void refresh_widescreen_projection() {
    if (!g_ws_engaged) return;
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    const int mode = choose_mode(num, den);
    if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = num;
    g_ws_projection_den = den;
    // X-scale widens the GTE's projection; off and native-wide keep it 4:3
    // (native-wide draws the extra columns on its own surfaces).
    if (mode == WS_MODE_X_SCALE)
        gte_set_display_aspect(num, den);
    else
        gte_set_display_aspect(4, 3);
    gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

void psx_ws_set_native_wide(int on) {
    g_ws_native_wide = on != 0;
    // No mode equals -1, so the refresh cannot take its early return for an unchanged projection.
    // While widescreen is not engaged, the -1 simply waits.
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

int psx_ws_get_native_wide() { return g_ws_native_wide; }

void ws_projection_reset() {
    g_ws_engaged = false;
    g_ws_projection_mode = -1;
    g_ws_projection_num = g_ws_projection_den = 0;
}
