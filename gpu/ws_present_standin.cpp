#include "gpu/ws_present_standin.h"

#include "runtime/psx_services.h"

WsPresentStandin g_ws_present_standin;

void ws_present_standin_reset() { g_ws_present_standin = WsPresentStandin{}; }

void gpu_ws_get_debug(GpuWsDebug *out) {
    if (!out) return;
    *out = g_ws_present_standin.debug;
    if (!g_ws_present_standin.frame_set) out->frame = uint32_t(s_frame_count);
    out->nw_extra = ws_nw_extra();
}

int ws_native_wide_active() { return g_ws_present_standin.native_wide_active; }
int ws_nw_extra() { return g_ws_present_standin.native_wide_active ? g_ws_present_standin.nw_extra : 0; }
int gpu_last_frame_vertical_split_screen() { return g_ws_present_standin.vertical_split; }
int gpu_ws_netplay_local_viewport_width() { return g_ws_present_standin.local_viewport_width; }

void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode) {
    WsPresentStandin &s = g_ws_present_standin;
    s.configure_calls++;
    s.ws_num = num;
    s.ws_den = den;
    s.ws_anchor = anchor_addr;
    s.ws_hud_sprt = hud_sprt;
    s.ws_mode = mode;
}

void gte_set_display_aspect(int num, int den) {
    g_ws_present_standin.gte_num = num;
    g_ws_present_standin.gte_den = den;
}
