#pragma once
// Steerable stand-in for the native-wide answers the GPU core asks: the
// per-side offset, the wide target and the split-screen draw-area note.
struct WsGpuStandin {
    int nw_offset = 0;
    int local_target = 0, local_target_x = 0;
    int display_target = 0, display_target_x = 0;
    int sync_calls = 0;
    int split_note_calls = 0;
};

extern WsGpuStandin g_ws_gpu_standin;
// Restores the answers, the census switch and the sprite tags.
void ws_gpu_standin_reset();
