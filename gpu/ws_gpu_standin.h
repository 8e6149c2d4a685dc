#pragma once
// Steerable stand-in for the widescreen engine's answers to the GPU core.
struct WsGpuStandin {
    int present_native_43 = 1;
    int disp_w = 320;
    int nw_offset = 0;
    int local_target = 0, local_target_x = 0;
    int display_target = 0, display_target_x = 0;
    int sync_calls = 0;
    int split_note_calls = 0;
};

extern WsGpuStandin g_ws_gpu_standin;
// Restores the answers and the engine configuration the GPU reads.
void ws_gpu_standin_reset();
