// Lines: integer Bresenham, both end points drawn, each point once.
#include "gpu/sw_hires.h"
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

// The s x s block of a line point in an extra surface, each pixel clipped,
// blended and masked on its own.
void plot_block(const RasterTarget &t, int x, int y, uint16_t colour, bool blend) {
    for (int j = 0; j < t.scale; j++)
        for (int i = 0; i < t.scale; i++)
            if (line_point_visible(t, x + i, y + j)) sw_plot(t, x + i, y + j, colour, blend);
}

// Plots one point of the VRAM pass and its blocks in the scale buffer and the
// current wide surface.
struct LinePlotter {
    RasterTarget vram = sw_vram_target(), hr{}, wide{};
    int shift = 0;
    bool blend = g_semi_trans_enabled != 0;
    LinePlotter() {
        if (g_hr) hr = sw_hr_target();
        if (g_wide_cur) wide = sw_wide_target(), shift = sw_wide_shift();
    }
    void operator()(int x, int y, uint16_t colour) const {
        if (line_point_visible(vram, x, y)) sw_plot(vram, x, y, colour, blend);
        if (hr.pixels) plot_block(hr, hr.scale * x, hr.scale * y, colour, blend);
        if (wide.pixels) plot_block(wide, wide.scale * (x + shift), wide.scale * y, colour, blend);
    }
};

}  // namespace

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    const LinePlotter plot;
    bresenham(x0, y0, x1, y1, [&](int x, int y, int) { plot(x, y, colour); });
}

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    const LinePlotter plot;
    int n = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
    bresenham(x0, y0, x1, y1, [&](int x, int y, int k) {
        uint16_t out = 0;
        for (int ch = 0; ch < 3; ch++) {
            int a = (c0 >> (5 * ch)) & 31, b = (c1 >> (5 * ch)) & 31;
            out |= (uint16_t)((a + k * (b - a) / n) << (5 * ch));
        }
        plot(x, y, out);
    });
}
