// Renderer configuration and local viewport of a netplay match.
#include "frontend/netplay/netplay_present_setup.h"

#include <algorithm>
#include <cstdio>

#include "diagnostics/traces/latency_ring.h"
#include "frontend/boot/host_bringup.h"
#include "frontend/frame/frame_services.h"
#include "frontend/present/adaptive_view.h"
#include "frontend/present/present_cadence.h"
#include "frontend/present/renderer_select.h"
#include "frontend/settings/frontend_config.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/widescreen/ws_present_services.h"

namespace {

// A configured 0 gives 1 and 8 gives 4.
int clamped_scale() { return std::clamp(g_video_scale, 1, 4); }

void set_native_scale(int scale) {
    gr_set_scale(scale);
    s_netplay_sim_native_scale = 1;
}

// When the configuration is already in force: re-asserts the scale in the
// three settled cases; false sends the caller through the full setup.
bool reassert_scale() {
    // Tested in order: OpenGL with no FBO present runs at scale 1, the dual raster at the
    // configured scale, and plain SDL output at scale 1 if its renderer, texture and pixel buffer
    // exist. Another mix, such as Vulkan having become active without OpenGL, gives false.
    if (g_gl_active && !g_gl_fbo_present) {
        set_native_scale(1);
        return true;
    }
    if (g_gl_active && s_netplay_gl_present && gl_renderer_cpu_auth_dual()) {
        gr_set_backend(1);
        gl_renderer_set_cpu_auth_dual(1);
        set_native_scale(clamped_scale());
        return true;
    }
    if (!g_gl_active && !g_vk_active && sdl_renderer && sdl_texture && sdl_pixel_buf) {
        set_native_scale(1);
        return true;
    }
    return false;
}

void opengl_dual_raster() {
    // Must come before the dual mode is switched on: OpenGL was drawing alone until now, and the
    // CPU copy of VRAM has to catch up before it becomes the authority.
    if (gr_backend() == 1 && !gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
    gr_set_backend(1);
    gl_renderer_set_cpu_auth_dual(1);
    int scale = clamped_scale();
    gr_set_scale(scale);
    g_gl_fbo_present = 1;
    s_netplay_gl_present = 1;
    s_netplay_sim_native_scale = 1;
    // From now on reassert_scale is tried first in place of this full setup.
    s_netplay_sw_gpu_locked = 1;
    gl_renderer_restage_vram_after_savestate();
    latency_ring_set_backend("opengl");
    std::fprintf(stderr, "psxtovrel: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                 scale);
}

void software_present() {
    g_gl_fbo_present = 0;
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_backend(0);
    set_native_scale(1);
    s_netplay_gl_present = 0;
    // On failure the lock is cleared, so the next psx_frontend_netplay_force_sw_gpu call runs the
    // whole setup again instead of taking the short way.
    if (ensure_sw_sdl_present() != 0) {
        s_netplay_sw_gpu_locked = 0;
        std::fprintf(stderr,
                     "psxtovrel: netplay SW GPU forced but present path failed (expect black/empty window — "
                     "will retry)\n");
        return;
    }
    s_netplay_sw_gpu_locked = 1;
    latency_ring_set_backend("software");
    std::fprintf(stderr, "psxtovrel: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
}

void fixed_aspect(int num, int den) {
    g_ws_adaptive_view = false;
    apply_display_aspect(DisplayAspect{num, den});
    std::printf("psxtovrel: mod selected fixed display aspect %u:%u\n", unsigned(num), unsigned(den));
}

}  // namespace

void psx_frontend_netplay_force_sw_gpu() {
    if (s_netplay_sw_gpu_locked && reassert_scale()) return;
    // With Vulkan dropped and OpenGL inactive, the match falls through to software_present.
    if (g_vk_active) {
        // The Vulkan renderer has nothing to synchronise or shut down here.
        g_vk_active = false;
        s_netplay_gl_present = 0;
    }
    if (g_gl_active)
        opengl_dual_raster();
    else
        software_present();
}

// Choice 1 is fixed 16:9, 2 fixed 21:9 and 3 adaptive up to 21:9. Another choice, or a viewport
// that is off, clears the local viewport and returns without touching the display aspect.
void apply_netplay_local_viewport_aspect(int enable) {
    const FrameServices &s = g_frame_services;
    int choice = g_netplay_local_viewport_aspect;
    if (!enable || g_netplay_local_viewport != 1 || choice < 1 || choice > 3) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    int slot = s.np_local_slot();
    // A negative slot is taken as slot 0.
    gpu_ws_set_netplay_local_viewport(1, slot < 0 ? 0 : slot);
    if (choice == 2) {
        fixed_aspect(21, 9);
        return;
    }
    fixed_aspect(16, 9);
    // Has to follow fixed_aspect, which turns the adaptive view off; here 16:9 is only the
    // starting shape.
    if (choice == 3) {
        g_ws_adaptive_view = true;
        g_ws_adaptive_max_num = 21;
        g_ws_adaptive_max_den = 9;
        std::printf("psxtovrel: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n", 16, 9,
                    21u, 9u);
    }
}
