#pragma once
// The widescreen projection: turns the display aspect into the widescreen
// engine's mode (0 off, 1 X-scale, 2 native-wide) and the GTE's projection
// aspect. Emulation thread only.
#include <cstdint>

extern bool g_ws_engaged;             // widescreen engages once the game starts
extern int32_t g_ws_projection_mode;  // -1 = choose again at the next refresh
extern int32_t g_ws_projection_num;
extern int32_t g_ws_projection_den;

// Configures the engine and the GTE when the mode or the aspect changed.
// Nothing while widescreen is not engaged.
void refresh_widescreen_projection();

// Native-wide on or off; forces the projection to be chosen again.
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide();

void ws_projection_reset();
