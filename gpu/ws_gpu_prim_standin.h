#pragma once
// Steerable stand-in for the widescreen hooks on GP0 drawing primitives: all
// leave primitives unchanged unless a test asks otherwise.
struct WsGpuPrimStandin {
    int hud_shift = 0;     // answer of ws_nw_hud_shift
    int anchor = 0, anchor_x = 0;
    int sprt_width = 0;    // answer of ws_sprt_fixed_transform
    int local_layout = 0;  // answer of ws_local_viewport_layout
    int hud_shift_calls = 0;
    int prim_in_backdrop = 0;  // answer of psx_ws_prim_in_backdrop
};

extern WsGpuPrimStandin g_ws_gpu_prim_standin;
void ws_gpu_prim_standin_reset();
