/*
 * Answers the GP0 widescreen hooks, several of them from one shared record that a caller fills
 * beforehand and can read afterwards for the number of HUD shift calls. The others give fixed
 * answers or compute from their arguments alone.
 */
#include "gpu/ws_gpu_prim_standin.h"

#include "gpu/ws_gpu_prim_services.h"

WsGpuPrimStandin g_ws_gpu_prim_standin;

void ws_gpu_prim_standin_reset() {
    g_ws_gpu_prim_standin = WsGpuPrimStandin{};
}

int ws_nw_hud_shift(int, int) {
    g_ws_gpu_prim_standin.hud_shift_calls++;
    return g_ws_gpu_prim_standin.hud_shift;
}
int ws_tagged_anchor(int *anchor) {
    // The coordinate is written even when the returned flag is 0, so test the result before using
    // it.
    if (anchor) *anchor = g_ws_gpu_prim_standin.anchor_x;
    return g_ws_gpu_prim_standin.anchor;
}
void ws_auto_ui_transform_quad(int *, int *) {}
int ws_auto_ui_transform_rect(int *, int *, int, int, const GpuDisplayInfo *) { return 0; }
void ws_nw_backdrop_stretch_quad(int *, int *) {}
int ws_axis_aligned_quad(const int xs[4], const int ys[4]) {
    return (xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3]) ||
           (xs[0] == xs[1] && xs[2] == xs[3] && ys[0] == ys[2] && ys[1] == ys[3]);
}
int ws_local_viewport_layout(int *, int *, int *, int *) { return g_ws_gpu_prim_standin.local_layout; }
int gpu_ws_netplay_local_viewport_base_x() { return 0; }
int ws_local_viewport_half_width(int *) { return 0; }
int ws_local_viewport_margin(int32_t *) { return 0; }
int ws_sprt_fixed_transform(int *, int, int) { return g_ws_gpu_prim_standin.sprt_width; }
// Centre of the span, halved by integer division: x 10 and w 5 give 12.
int ws_hud_pivot(int x, int w) { return x + w / 2; }

// Outside the record, so ws_gpu_prim_standin_reset leaves both as they are.
int32_t g_ws_bd_stretch_on = 1;
int32_t g_ws_bd_stretch_pct = 0;
int psx_ws_prim_in_backdrop() { return g_ws_gpu_prim_standin.prim_in_backdrop; }
