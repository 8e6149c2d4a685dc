/*
 * Adds up reported projection counts, so calls with 1 and 3 yield 4.
 */
#include "doubles/gpu/widescreen_double.h"

#include "gpu/widescreen.h"

WidescreenDouble g_widescreen_double;

void widescreen_double_reset() { g_widescreen_double = WidescreenDouble{}; }

void psx_ws_note_gte_project(unsigned n) { g_widescreen_double.gte_projections += n; }
