/*
 * Answers the backdrop column hooks without changing guest data: no site is recognised, nothing is
 * preloaded or logged, and values return as given.
 */
#include "gpu/widescreen_standin.h"

#include "gpu/widescreen.h"

int32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;

void widescreen_standin_reset() {
    g_ws_bd_from_interp = 0;
    g_ws_backdrop_lo = g_ws_backdrop_hi = 0;
}

bool psx_ws_backdrop_preload() { return false; }
void psx_ws_backdrop_ring_note(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                               uint32_t, uint32_t, uint32_t) {}
uint32_t psx_ws_backdrop_value(uint32_t value, bool, uint32_t) {
    // Clears the flag on every call, so a nonzero setting never outlasts one.
    g_ws_bd_from_interp = 0;
    return value;
}
uint16_t psx_ws_backdrop_x(uint16_t value) { return value; }
bool psx_ws_is_backdrop_site(uint32_t) { return false; }
