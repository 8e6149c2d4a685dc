#pragma once
// Who paces presentation: the display driver's vsync, when the monitor's
// refresh matches the guest's frame rate, or else the front end's wall-clock
// frame pacer; kept in step with the monitor the window is on. Also the SDL
// software present path's objects (renderer, streaming texture, staging
// buffer). Emulation thread only.
#include <cstdint>

extern double g_host_refresh_hz;               // refresh of the window's display, 0 = unknown
extern int32_t g_host_refresh_display_idx;     // the display it was read from
extern uint64_t g_host_refresh_last_probe_ms;  // host ms of the last probe, 0 = never
extern int32_t g_present_vsync_disabled;       // set for good after the third slow present
extern int32_t g_present_slow_count;
extern int32_t g_netplay_vsync_forced_off;

// 1 when driver vsync paces presentation.
int present_vsync_owns_cadence();
extern "C" int psx_present_vsync_owns_cadence();
// g_video_vsync when vsync owns the cadence, else 0 (always 0 while netplay forced it off).
int present_effective_swap_interval();
// Hands the effective swap interval to every live renderer.
void apply_present_cadence();

// The display the window is on and its refresh rate (0 = unknown); false
// when there is no window. Replaceable for tests; null restores SDL's.
using DisplayRateProbe = bool (*)(int *display, double *hz);
void present_set_display_probe(DisplayRateProbe probe);
// Probes the refresh rate and re-derives the pacing period; rate-limited to
// once a second per display unless `skip_rate_limit`. Nothing without a window.
void refresh_host_display_cadence(int force, int skip_rate_limit);

// The SDL renderer, texture and staging buffer, created when missing:
// 0 when all exist, -1 after a failure (its line is on stderr).
int ensure_sw_sdl_present();
// The SDL present scale: 1 under any netplay software-GPU flag, else g_video_scale.
int present_sdl_scale();

// Back to a new process's state (tests).
void present_cadence_reset();
