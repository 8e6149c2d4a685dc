/*
 * Applies the video settings to the renderer, the geometry correction and the display, for offline
 * play or a netplay session. renderer_choose selects the backend and must run before
 * renderer_configure, whose scale choice depends on the netplay flags set there.
 * renderer_configure then settles the scale, lets environment switches override settings, and logs
 * the result. The g_video_* globals are both input and output: they are corrected in place, so
 * later steps see the values in effect.
 */
#include "frontend/present/renderer_select.h"

#include <cstdio>
#include <cstdlib>

#include "config/settings/setting_rows.h"
#include "frontend/settings/frontend_config.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/pgxp/pgxp.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_primitives.h"
#include "gpu/processor/gpu_worker.h"
#include "platform/env/psx_env.h"
#include "platform/host_thread.h"

int32_t s_netplay_gl_present;
int32_t s_netplay_sim_native_scale;
int32_t s_netplay_sw_gpu_locked;

namespace {

constexpr int MAX_SCALE = 4;
// Whether software drawing (the software renderer's, and the OpenGL table's
// twin) runs on the worker thread (gpu_worker.h): where a second core exists;
// on one core the hand-over would only cost. PSX_GPU_WORKER=1 or 0 overrides it.
int gpu_worker_default() { return psx_host_usable_cores() > 1 ? 1 : 0; }

const char *on_off(bool on) { return on ? "on" : "off"; }

void choose_backend(bool netplay) {
    if (g_video_renderer == 2) {
        std::printf(
            "psxtovrel: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); "
            "using OpenGL instead.\n");
        // Rewrites the setting itself, so the tests below and in choose_scale treat the request as
        // OpenGL.
        g_video_renderer = 1;
    }
    // Resets what an earlier netplay choice may have left, since the offline branch returns
    // without touching these again.
    s_netplay_gl_present = 0;
    s_netplay_sim_native_scale = 0;
    gl_renderer_set_cpu_auth_dual(0);
    if (gpu_worker_configure(gpu_worker_default())) std::printf("psxtovrel: software drawing on a worker thread\n");
    if (!netplay) {
        // Any value other than 1 selects software.
        gr_set_backend(g_video_renderer == 1 ? 1 : 0);
        std::printf("psxtovrel: renderer backend requested: %s\n", g_video_renderer == 1 ? "opengl" : "software");
        return;
    }
    // Set for both backends: in netplay the simulation draws at 1x, whatever scale the picture is
    // shown at.
    s_netplay_sim_native_scale = 1;
    if (g_video_renderer == 1) {
        s_netplay_gl_present = 1;
        g_gl_fbo_present = 1;
        // choose_scale reads this back, and only with it on does a netplay session get a scale
        // above 1x.
        gl_renderer_set_cpu_auth_dual(1);
        gr_set_backend(1);
        std::printf("psxtovrel: netplay — dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n");
        std::printf("psxtovrel: renderer backend requested: opengl (netplay dual-raster)\n");
    } else {
        gr_set_backend(0);
        std::printf("psxtovrel: renderer backend requested: software (netplay sim)\n");
    }
}

void choose_scale(bool netplay) {
    // Forces the scale into 1 to 4: 0 or a negative becomes 1, and 6 becomes 4.
    if (g_video_scale <= 0) g_video_scale = 1;
    if (g_video_scale > MAX_SCALE) g_video_scale = MAX_SCALE;
    if (netplay && s_netplay_gl_present && gl_renderer_cpu_auth_dual()) {
        gr_set_scale(g_video_scale);
        if (g_video_scale > 1)
            std::printf("psxtovrel: netplay GL present supersampling %dx (SW authority stays 1x)\n", g_video_scale);
    } else if (netplay) {
        // With software netplay and a setting of 3, the backend gets 1 while the message still
        // reports 3x.
        gr_set_scale(1);
        if (g_video_scale > 1)
            std::printf("psxtovrel: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                        g_video_scale);
    } else {
        gr_set_scale(g_video_scale);
    }
    // Takes over the scale the backend reports, which log_video then uses. It has to follow the
    // messages above, which print the requested one.
    g_video_scale = gr_scale();
    gr_set_texture_filter(g_video_texfilter);
}

// The switches of the geometry and scanline settings, by their rows' names.
void read_environment() {
    using PSXTovrelV4::RuntimeConfig;
    using PSXTovrelV4::setting_row;
    using PSXTovrelV4::UserSettings;
    // A switch that is not given leaves the setting as it was. The setters below run after the
    // switches, so the environment wins over the settings.
    env_switch(setting_row(&UserSettings::geometry_correction).switch_id, &g_video_geometry_correction);
    env_switch(setting_row(&UserSettings::perspective_texturing).switch_id, &g_video_perspective_texturing);
    env_switch(setting_row(&RuntimeConfig::pgxp_cpu_mode).switch_id, &g_video_pgxp_cpu_mode);
    gte_geometry_correction_set(g_video_geometry_correction);
    gpu_texture_correction_set(g_video_perspective_texturing);
    pgxp_set_cpu_mode(g_video_pgxp_cpu_mode);
    pgxp_set_tolerance(g_video_pgxp_tolerance);
    // env_switch writes an int, so the value goes through a local and reaches the setting only
    // when the switch is given.
    int scanlines = g_video_scanlines;
    if (env_switch(setting_row(&UserSettings::scanlines).switch_id, &scanlines)) g_video_scanlines = scanlines != 0;
    // The switchboard takes a strength only inside the setting's range.
    if (double v = 0; psx_env_real(setting_row(&UserSettings::scanline_strength).switch_id, &v))
        g_video_scanline_strength = float(v);
    // Runs even without any switch, because this call is also what hands the plain settings to the
    // renderer.
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

// Does more than log: it also passes the display aspect and the screen kind on, so it must run
// even if its messages are not wanted.
void log_video() {
    if (g_video_geometry_correction || g_video_perspective_texturing)
        std::printf("psxtovrel: geometry correction %s, perspective texturing %s%s\n",
                    on_off(g_video_geometry_correction), on_off(g_video_perspective_texturing),
                    g_video_geometry_correction && g_video_scale < 2
                        ? " (needs [video] supersampling >= 2 to be visible)"
                        : "");
    gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    // Compares the ratio with 4:3 without dividing: 16:9 gives 48 against 36 and counts as wide,
    // while 8:6 gives 24 on both sides and does not.
    if (g_video_aspect_num * 3 != g_video_aspect_den * 4)
        std::printf("psxtovrel: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_video_aspect_num,
                    g_video_aspect_den,
                    g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
    gpu_set_screen_kind(g_video_screen);
    if (g_video_scale > 1 || g_video_texfilter)
        std::printf("psxtovrel: supersampling %dx (antialiasing %s, texture filter %s)\n", g_video_scale,
                    on_off(g_video_aa), g_video_texfilter ? "bilinear" : "nearest");
    // 0 means no model; a value other than 0, 1 or 2 is logged as trinitron.
    if (g_video_screen != 0)
        std::printf("psxtovrel: screen-colour model %s\n",
                    g_video_screen == 1 ? "crt" : (g_video_screen == 2 ? "composite" : "trinitron"));
}

}  // namespace

bool env_switch(PsxEnv id, int *value) {
    const int wish = psx_env_flag(id);
    // A negative flag means the switch is not given; `value` then stays untouched, so callers can
    // preload it with the current setting.
    if (wish < 0) return false;
    *value = wish;
    return true;
}

void renderer_choose(bool netplay) { choose_backend(netplay); }

void renderer_configure(bool netplay) {
    choose_scale(netplay);
    read_environment();
    log_video();
}
