#include "gpu/ws_gpu_standin.h"

#include "gpu/ws_gpu_services.h"

#include <cstring>

WsGpuStandin g_ws_gpu_standin;

int32_t ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int32_t ws_hud_sprt = 0;
int32_t ws_clear_reveal = 0;
int32_t ws_census_on = 1;
WsTag ws_tags[kWsTagCount];
int32_t s_ws_fmv_frame_cache = -1;
int32_t s_ws_fmv_cached = 0;

void ws_gpu_standin_reset() {
    g_ws_gpu_standin = WsGpuStandin{};
    ws_xnum = ws_xden = 1;
    ws_anchor_addr = 0;
    ws_hud_sprt = 0;
    ws_clear_reveal = 0;
    ws_census_on = 1;
    memset(ws_tags, 0, sizeof ws_tags);
}

int gpu_ws_present_native_43() { return g_ws_gpu_standin.present_native_43; }
int ws_disp_w() { return g_ws_gpu_standin.disp_w; }
int ws_nw_offset() { return g_ws_gpu_standin.nw_offset; }
void ws_nw_sync_target() { g_ws_gpu_standin.sync_calls++; }
void split_trace_note_draw_area() { g_ws_gpu_standin.split_note_calls++; }
int ws_local_viewport_draw_target(int *out_x) {
    if (out_x) *out_x = g_ws_gpu_standin.local_target_x;
    return g_ws_gpu_standin.local_target;
}
int ws_display_viewport_draw_target(int *out_x) {
    if (out_x) *out_x = g_ws_gpu_standin.display_target_x;
    return g_ws_gpu_standin.display_target;
}
