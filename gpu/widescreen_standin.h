#pragma once
// Stand-in widescreen engine: counts what the GPU and GTE report; plain answers
// everywhere except at the sites a test lists, where the configured margins apply.
#include <cstdint>
#include <vector>

struct WidescreenStandin {
    int32_t x_margin = 0;
    int32_t activation_margin = 0;
    std::vector<uint32_t> negsub_sites;
    std::vector<uint32_t> bias_sites;
    unsigned gte_projections = 0;  // sum of psx_ws_note_gte_project arguments
};

extern WidescreenStandin g_widescreen_standin;
void widescreen_standin_reset();  // also sets ws_mode to 0
