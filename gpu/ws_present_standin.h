#pragma once
// Steerable stand-in for the widescreen engine's presentation answers: no
// native-wide, no split screen, the host frame counter as the engine's frame.
#include <cstdint>

#include "gpu/ws_present_services.h"

struct WsPresentStandin {
    GpuWsDebug debug{};  // returned with the host frame counter as `frame` (unless frame_set) and nw_extra
    bool frame_set = false;
    int native_wide_active = 0;
    int nw_extra = 0;
    int vertical_split = 0;
    int local_viewport_width = 0;
    // The last configuration handed over.
    int configure_calls = 0;
    int ws_num = 4, ws_den = 3, ws_mode = 0;
    uint32_t ws_anchor = 0;
    int ws_hud_sprt = 0;
    int gte_num = 4, gte_den = 3;
};

extern WsPresentStandin g_ws_present_standin;
void ws_present_standin_reset();
