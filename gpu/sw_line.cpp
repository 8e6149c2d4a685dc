// Lines: integer Bresenham, both end points drawn, each point once.
#include "gpu/sw_pipeline.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Visits every point of the line from (x0, y0) to (x1, y1) in drawing order.
template <typename Point>
void bresenham(int x0, int y0, int x1, int y1, Point &&point) {
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int err = dx + dy;
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    for (int k = 0;; k++) {
        point(x0, y0, k);
        if (x0 == x1 && y0 == y1) break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// Inside the draw area and inside VRAM (lines never wrap).
inline bool line_point_visible(const RasterTarget &t, int x, int y) {
    return x >= t.clip_x1 && x <= t.clip_x2 && y >= t.clip_y1 && y <= t.clip_y2 && x >= 0 &&
           x < t.width && y >= 0 && y < t.height;
}

}  // namespace

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    RasterTarget t = sw_vram_target();
    bool blend = g_semi_trans_enabled != 0;
    bresenham(x0, y0, x1, y1, [&](int x, int y, int) {
        if (line_point_visible(t, x, y)) sw_plot(t, x, y, colour, blend);
    });
}

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    RasterTarget t = sw_vram_target();
    bool blend = g_semi_trans_enabled != 0;
    int n = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
    bresenham(x0, y0, x1, y1, [&](int x, int y, int k) {
        if (!line_point_visible(t, x, y)) return;
        uint16_t out = 0;
        for (int ch = 0; ch < 3; ch++) {
            int a = (c0 >> (5 * ch)) & 31, b = (c1 >> (5 * ch)) & 31;
            out |= (uint16_t)((a + k * (b - a) / n) << (5 * ch));
        }
        sw_plot(t, x, y, out, blend);
    });
}
