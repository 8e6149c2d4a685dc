#pragma once
// Stand-in widescreen engine: counts what the GPU and GTE report.

struct WidescreenDouble {
    unsigned gte_projections = 0;  // sum of psx_ws_note_gte_project arguments
};

extern WidescreenDouble g_widescreen_double;
void widescreen_double_reset();
