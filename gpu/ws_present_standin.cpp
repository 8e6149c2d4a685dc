/*
 * Serves the presenter's questions about native-wide and split-screen state from one shared
 * record.
 */
#include "gpu/ws_present_standin.h"

WsPresentStandin g_ws_present_standin;

void ws_present_standin_reset() { g_ws_present_standin = WsPresentStandin{}; }

int ws_native_wide_active() { return g_ws_present_standin.native_wide_active; }
// A stored width shows only while native-wide is active: 80 with the flag at 0 gives 0.
int ws_nw_extra() { return g_ws_present_standin.native_wide_active ? g_ws_present_standin.nw_extra : 0; }
int gpu_last_frame_vertical_split_screen() { return g_ws_present_standin.vertical_split; }
int gpu_ws_netplay_local_viewport_width() { return g_ws_present_standin.local_viewport_width; }

