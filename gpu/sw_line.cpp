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
    for (;;) {
        point(x0, y0);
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
// current wide surface. A line whose box lies inside the VRAM pass's clip box
// has every point visible there, tested once.
struct LinePlotter {
    RasterTarget vram = sw_vram_target(), hr{}, wide{};
    int shift = 0;
    bool blend = g_semi_trans_enabled != 0;
    bool inside;
    LinePlotter(int x0, int y0, int x1, int y1)
        : inside(line_point_visible(vram, std::min(x0, x1), std::min(y0, y1)) &&
                 line_point_visible(vram, std::max(x0, x1), std::max(y0, y1))) {
        if (g_hr) hr = sw_hr_target();
        if (g_wide_cur) wide = sw_wide_target(), shift = sw_wide_shift();
    }
    void operator()(int x, int y, uint16_t colour) const {
        if (inside || line_point_visible(vram, x, y)) sw_plot(vram, x, y, colour, blend);
        if (hr.pixels) plot_block(hr, hr.scale * x, hr.scale * y, colour, blend);
        if (wide.pixels) plot_block(wide, wide.scale * (x + shift), wide.scale * y, colour, blend);
    }
};

// The colours along a shaded line of n steps: at point k each channel is
// a + k × (b − a) / n, the division truncating toward zero, which is a plus or
// minus the quotient of k × |b − a| by n. The quotient and remainder are
// stepped from one point to the next instead of dividing at each.
struct LineShade {
    int n;
    int value[3], sign[3], q_step[3], r_step[3], rem[3] = {0, 0, 0};

    LineShade(uint16_t c0, uint16_t c1, int n_) : n(n_) {
        for (int ch = 0; ch < 3; ch++) {
            const int a = (c0 >> (5 * ch)) & 31, d = ((c1 >> (5 * ch)) & 31) - a;
            value[ch] = a;
            sign[ch] = d < 0 ? -1 : 1;
            q_step[ch] = std::abs(d) / n;
            r_step[ch] = std::abs(d) % n;
        }
    }
    uint16_t colour() const { return (uint16_t)(value[0] | value[1] << 5 | value[2] << 10); }
    void step() {
        for (int ch = 0; ch < 3; ch++) {
            int q = q_step[ch];
            rem[ch] += r_step[ch];
            if (rem[ch] >= n) rem[ch] -= n, q++;
            value[ch] += sign[ch] * q;
        }
    }
};

}  // namespace

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    const LinePlotter plot(x0, y0, x1, y1);
    bresenham(x0, y0, x1, y1, [&](int x, int y) { plot(x, y, colour); });
}

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    const LinePlotter plot(x0, y0, x1, y1);
    LineShade shade(c0, c1, std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1}));
    bresenham(x0, y0, x1, y1, [&](int x, int y) {
        plot(x, y, shade.colour());
        shade.step();
    });
}
