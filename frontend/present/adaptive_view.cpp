// The adaptive view: the display aspect follows the window's shape.
#include "frontend/present/adaptive_view.h"

#include <SDL2/SDL.h>

#include <numeric>

#include "frontend/boot/host_bringup.h"
#include "frontend/present/ws_projection.h"
#include "frontend/settings/frontend_config.h"
#include "gpu/opengl/gl_renderer.h"

bool g_ws_adaptive_view;
int g_ws_adaptive_max_num = 21;
int g_ws_adaptive_max_den = 9;

namespace {
constexpr int kLogicalH = 480;
}

// Compares by cross-multiplying in 64 bits, so nothing is rounded. With a 21:9 limit, 1280x720
// falls between the two tests and gcd 80 gives 16:9, while 2560x1080 passes the second (23040 >=
// 22680) and gives 21:9.
DisplayAspect adaptive_view_aspect(int w, int h, int max_num, int max_den) {
    // (w - 1) keeps a window that is 4:3 to the pixel at 4:3.
    if (int64_t(h) * 4 >= int64_t(w - 1) * 3) return DisplayAspect{4, 3};
    if (int64_t(w) * max_den >= int64_t(h) * max_num) return DisplayAspect{max_num, max_den};
    int g = std::gcd(w, h);
    return DisplayAspect{w / g, h / g};
}

void apply_display_aspect(DisplayAspect a) {
    g_video_aspect_num = a.num;
    g_video_aspect_den = a.den;
    if (g_gl_active) gl_renderer_set_display_aspect(a.num, a.den);
    if (sdl_renderer) {
        // Multiplying before dividing keeps the precision: 16:9 at scale 1 gives 16 * 480 / 9 =
        // 853.
        g_logical_w = a.num * g_video_scale * kLogicalH / a.den;
        SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, g_video_scale * kLogicalH);
    }
    refresh_widescreen_projection();
}

void frame_adaptive_view() {
    if (!g_ws_adaptive_view || !sdl_window) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    // A size of 0 has no aspect to derive, so the current one stays.
    if (w <= 0 || h <= 0) return;
    DisplayAspect a = adaptive_view_aspect(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den);
    // Skips the renderer and projection updates while the aspect is unchanged.
    if (a.num != g_video_aspect_num || a.den != g_video_aspect_den) apply_display_aspect(a);
}

void adaptive_view_reset() {
    g_ws_adaptive_view = false;
    g_ws_adaptive_max_num = 21;
    g_ws_adaptive_max_den = 9;
}
