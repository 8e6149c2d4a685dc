#pragma once
// Steerable stand-in for the widescreen engine's presentation answers: no
// native-wide, no split screen.
#include <cstdint>

#include "gpu/ws_present_services.h"

struct WsPresentStandin {
    int native_wide_active = 0;
    int nw_extra = 0;
    int vertical_split = 0;
    int local_viewport_width = 0;
};

extern WsPresentStandin g_ws_present_standin;
void ws_present_standin_reset();
