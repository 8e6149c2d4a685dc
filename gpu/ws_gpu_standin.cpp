/*
 * Gives the GPU core its native-wide offset and draw targets from a shared record and counts the
 * sync and split-note calls there.
 */
#include "gpu/ws_gpu_standin.h"

#include "gpu/ws_gpu_services.h"

#include <cstring>

WsGpuStandin g_ws_gpu_standin;

int32_t ws_census_on = 1;
WsTag ws_tags[kWsTagCount];

void ws_gpu_standin_reset() {
    g_ws_gpu_standin = WsGpuStandin{};
    // The census rests at 1, not 0, so it needs its own assignment.
    ws_census_on = 1;
    memset(ws_tags, 0, sizeof ws_tags);
}

int ws_nw_offset() { return g_ws_gpu_standin.nw_offset; }
void ws_nw_sync_target() { g_ws_gpu_standin.sync_calls++; }
void split_trace_note_draw_area() { g_ws_gpu_standin.split_note_calls++; }
int ws_local_viewport_draw_target(int *out_x) {
    // A null out_x skips the coordinate; the flag is returned either way.
    if (out_x) *out_x = g_ws_gpu_standin.local_target_x;
    return g_ws_gpu_standin.local_target;
}
int ws_display_viewport_draw_target(int *out_x) {
    if (out_x) *out_x = g_ws_gpu_standin.display_target_x;
    return g_ws_gpu_standin.display_target;
}
