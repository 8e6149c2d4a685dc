/*
 * Decides whether the driver's swap interval or the wall-clock pacer times the frames, and builds
 * the SDL software path's objects. refresh_host_display_cadence reads the monitor's rate, compares
 * it with the guest's, sets g_frame_period_ms and then pushes the resulting swap interval to the
 * active renderers. The decision is recomputed from the globals on each query, so code that
 * changes one of those flags has to call apply_present_cadence for live renderers to follow.
 */
#include "frontend/present/present_cadence.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>

#include "frontend/boot/host_bringup.h"
#include "frontend/frame/host_time.h"
#include "frontend/present/present_compose.h"
#include "frontend/present/present_hooks.h"
#include "frontend/present/renderer_select.h"
#include "frontend/settings/frontend_config.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/vulkan/vk_renderer.h"
#include "netplay/session/psx_netplay.h"

double g_host_refresh_hz;
int32_t g_host_refresh_display_idx;
uint64_t g_host_refresh_last_probe_ms;
int32_t g_present_vsync_disabled;
int32_t g_present_slow_count;
int32_t g_netplay_vsync_forced_off;

namespace {

constexpr double CADENCE_TOLERANCE = 0.02;  // a panel within 2 % of the guest rate paces it
constexpr double RATE_EPSILON_HZ = 0.05;    // smaller changes are not a new rate
constexpr uint64_t PROBE_INTERVAL_MS = 1000;
constexpr int STAGING_W = 640, STAGING_H = 576;  // widest and tallest picture at scale 1
constexpr int LOGICAL_H = 480;

// A window whose rate cannot be read still counts as a successful probe, with 0 Hz for unknown.
bool sdl_display_probe(int *display, double *hz) {
    if (!sdl_window) return false;
    int d = SDL_GetWindowDisplayIndex(sdl_window);
    if (d < 0) d = 0;  // the primary display
    SDL_DisplayMode mode{};
    *display = d;
    *hz = SDL_GetCurrentDisplayMode(d, &mode) == 0 && mode.refresh_rate > 0 ? double(mode.refresh_rate) : 0;
    return true;
}

DisplayRateProbe s_rate_probe = sdl_display_probe;

bool rate_matches_guest(double hz) {
    if (hz <= 0 || g_guest_frame_period_ms <= 0) return false;
    const double guest = 1000.0 / g_guest_frame_period_ms;
    // With a 60 Hz guest the band is 1.2 Hz on either side: 58.8 to 61.2 Hz match, 75 or 144 Hz do
    // not.
    return std::fabs(hz - guest) <= CADENCE_TOLERANCE * guest;
}

int create_renderer() {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
    if (sdl_renderer && present_effective_swap_interval() != 0) SDL_RenderSetVSync(sdl_renderer, 1);
    if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
    if (!sdl_renderer) {
        std::fprintf(stderr, "psxtovrel: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return -1;
    }
    const int s = present_sdl_scale();
    // For 4:3 at scale 2 this is 2 * 4 * 480 / 3 = 1280, beside a logical height of 960. Without a
    // usable aspect ratio the width becomes 640.
    g_logical_w = g_video_aspect_den > 0 ? s * g_video_aspect_num * LOGICAL_H / g_video_aspect_den : 0;
    if (g_logical_w <= 0) g_logical_w = 640;
    SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, LOGICAL_H * s);
    return 0;
}

int create_texture() {
    const int s = present_sdl_scale();
    // Sized for the largest picture at this scale, so a change of guest video mode needs no new
    // texture.
    sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, STAGING_W * s,
                                    STAGING_H * s);
    if (!sdl_texture) {
        std::fprintf(stderr, "psxtovrel: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
        return -1;
    }
    SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    return 0;
}

}  // namespace

// Vsync can pace only when one panel refresh lasts about one guest frame. Interpolation, a netplay
// session or either of the two off flags hands the timing back to the pacer even on a matching
// panel.
int present_vsync_owns_cadence() {
    if (g_video_vsync == 0 || g_frame_period_ms <= 0) return 0;
    if (g_present_vsync_disabled || g_frame_interpolation || g_netplay_vsync_forced_off || psx_netplay_active())
        return 0;
    return rate_matches_guest(g_host_refresh_hz) ? 1 : 0;
}

extern "C" int psx_present_vsync_owns_cadence() { return present_vsync_owns_cadence(); }

int present_effective_swap_interval() {
    if (g_netplay_vsync_forced_off) return 0;
    return present_vsync_owns_cadence() ? g_video_vsync : 0;
}

void apply_present_cadence() {
    const int interval = present_effective_swap_interval();
    if (g_gl_active) gl_renderer_set_swap_interval(interval);
    if (g_vk_active) vk_renderer_set_present_mode(interval);
    // SDL is told only on or off, whatever the interval's value.
    if (sdl_renderer) SDL_RenderSetVSync(sdl_renderer, interval != 0 ? 1 : 0);
    if (present_hooks().latency_set_present_mode) present_hooks().latency_set_present_mode(interval);
}

void present_set_display_probe(DisplayRateProbe probe) { s_rate_probe = probe ? probe : sdl_display_probe; }

// `force` skips only the unchanged-rate test and `skip_rate_limit` only the time limit. The probe
// itself runs on each call, because a move to another display must be noticed inside the interval.
void refresh_host_display_cadence(int force, int skip_rate_limit) {
    int d = 0;
    double hz = 0;
    if (!s_rate_probe(&d, &hz)) return;
    const bool same_display = d == g_host_refresh_display_idx;
    if (!skip_rate_limit) {
        const uint64_t now = psx_host_mono_ms();
        if (same_display && g_host_refresh_last_probe_ms != 0 && now - g_host_refresh_last_probe_ms < PROBE_INTERVAL_MS)
            return;
        g_host_refresh_last_probe_ms = now;
    }
    if (hz > 0) {
        // A reading of 59.98 after 59.94 differs by 0.04 Hz and is dropped, so no message or
        // swap-interval change follows.
        if (same_display && !force && std::fabs(hz - g_host_refresh_hz) <= RATE_EPSILON_HZ) return;
    } else if (same_display && !force && g_host_refresh_hz == 0) {
        return;
    }
    g_host_refresh_display_idx = d;
    g_host_refresh_hz = hz;
    // Start from the guest's own period each time; otherwise a window moved from a matching panel
    // to a 144 Hz one would keep the former panel's period.
    g_frame_period_ms = g_guest_frame_period_ms;
    if (hz > 0 && rate_matches_guest(hz)) {
        // Follow the panel exactly: a 59 Hz panel with a 60 Hz guest gives 16.949 ms instead of
        // 16.667.
        g_frame_period_ms = 1000.0 / hz;
        std::printf("psxtovrel: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", hz,
                    g_frame_period_ms);
    } else if (hz > 0) {
        std::printf("psxtovrel: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", hz,
                    g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 0.0);
    } else {
        std::printf("psxtovrel: host refresh unknown; keeping %.2f Hz pacing\n",
                    g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 0.0);
    }
    // Comes last, because the swap interval depends on the refresh rate and period stored above.
    apply_present_cadence();
}

int present_sdl_scale() {
    if (s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale) return 1;
    return g_video_scale >= 1 ? g_video_scale : 1;
}

// Objects that exist are skipped, so a call after a failure resumes where it stopped. The renderer
// comes before the texture, which is created from it.
int ensure_sw_sdl_present() {
    if (!sdl_window) return -1;
    if (!sdl_renderer && create_renderer() != 0) return -1;
    if (!sdl_texture && create_texture() != 0) return -1;
    if (!sdl_pixel_buf) {
        const size_t s = size_t(present_sdl_scale());
        // At scale 2 this reserves 640 * 576 * 4 = 1,474,560 pixels.
        if (!present_staging_reserve(size_t(STAGING_W) * STAGING_H * s * s)) {
            std::fprintf(stderr, "psxtovrel: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

// The renderer, texture, staging buffer and g_frame_period_ms are left as they are.
void present_cadence_reset() {
    g_host_refresh_hz = 0;
    g_host_refresh_display_idx = 0;
    g_host_refresh_last_probe_ms = 0;
    g_present_vsync_disabled = g_present_slow_count = g_netplay_vsync_forced_off = 0;
    s_rate_probe = sdl_display_probe;
}
