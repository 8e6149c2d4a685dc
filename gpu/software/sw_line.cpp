// Lines: integer Bresenham, both end points drawn, each point once.
#include "gpu/software/sw_hires.h"
#include "gpu/software/sw_pipeline.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The walk from (x0, y0) to (x1, y1), one point a step in drawing order.
struct LineWalk {
    int x, y, x1, y1, dx, dy, err, sx, sy;

    LineWalk(int x0, int y0, int x1_, int y1_)
        : x(x0),
          y(y0),
          x1(x1_),
          y1(y1_),
          dx(std::abs(x1_ - x0)),
          dy(-std::abs(y1_ - y0)),
          err(dx + dy),
          sx(x0 < x1_ ? 1 : -1),
          sy(y0 < y1_ ? 1 : -1) {}
    bool last() const { return x == x1 && y == y1; }
    void step() {
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
};

// Inside the draw area and inside VRAM (lines never wrap).
inline bool line_point_visible(const RasterTarget &t, int x, int y) {
    return x >= t.clip_x1 && x <= t.clip_x2 && y >= t.clip_y1 && y <= t.clip_y2 && x >= 0 && x < t.width && y >= 0 &&
           y < t.height;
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

// A flat line's colour, the same at every step.
struct FlatShade {
    uint16_t c;
    void seek(unsigned) {}
    uint16_t next() { return c; }
};

// The colours along a shaded line of n steps: at step k each channel is
// a + k × (b − a) / n, the division truncating toward zero, which is a plus or
// minus floor(k × |b − a| / n). That floor is the integer part of k × m, m =
// |b − a| / n rounded up in fixed point with Frac fraction bits: k × m
// overshoots k × |b − a| / n by less than k / 2^Frac, which stays below 1 / n,
// so it never reaches the next integer while n² ≤ 2^Frac. A channel keeps
// a + k × m (rising) or a + (1 − 2^-Frac) − k × m (falling, whose integer part
// is then a − floor(k × m)), so its integer part is the colour and each step
// adds or takes off m.
template <typename Acc, int Frac>
struct LineShade {
    Acc acc[3], m[3];

    LineShade(uint16_t c0, uint16_t c1, unsigned n) {
        for (int ch = 0; ch < 3; ch++) {
            const int a = (c0 >> (5 * ch)) & 31, d = ((c1 >> (5 * ch)) & 31) - a;
            const Acc one = (Acc)1 << Frac, step = (((Acc)(unsigned)std::abs(d) << Frac) + n - 1) / n;
            acc[ch] = (Acc)a << Frac;
            m[ch] = step;
            if (d < 0) acc[ch] += one - 1, m[ch] = 0 - step;
        }
    }
    void seek(unsigned k) {
        for (int ch = 0; ch < 3; ch++) acc[ch] += m[ch] * k;
    }
    uint16_t next() {
        const unsigned c =
            (unsigned)(acc[0] >> Frac) | (unsigned)(acc[1] >> Frac) << 5 | (unsigned)(acc[2] >> Frac) << 10;
        for (int ch = 0; ch < 3; ch++) acc[ch] += m[ch];
        return (uint16_t)c;
    }
};

// VRAM pixels of a line with no mask rule: blended in Mode (-1 none) and each
// block of a row noted dirty once on entering it (the walk never comes back
// to a row, and moves one way along it).
template <int Mode>
struct PutInRow {
    uint16_t *vram = g_vram;
    int noted = -1;
    [[gnu::always_inline]] void operator()(int x, int y, uint16_t colour) {
        uint16_t &d = vram[y * 1024 + x];
        if constexpr (Mode < 0)
            d = colour;
        else
            d = sw_blend_in_mode<Mode>(d, colour);
        const int block = y * kVramDirtyRowBlocks + x / kVramDirtyBlockPixels;
        if (block != noted) {
            noted = block;
            gpu_vram_dirty_note_span(y, x, x + 1);
        }
    }
};

// Each coordinate of the walk moves one way, at most one unit a step, so the
// points inside a box form one run of steps: before it one coordinate has not
// yet reached the box, after it one has left. Steps up to the run without
// drawing, then puts each of its points with its colour.
template <typename Shade, typename Put>
void walk_inside(LineWalk w, const RasterTarget &t, Shade shade, Put put) {
    // In the walk's direction along each axis: where the box starts and ends.
    const int lo_x = std::max(t.clip_x1, 0), hi_x = std::min(t.clip_x2, t.width - 1);
    const int lo_y = std::max(t.clip_y1, 0), hi_y = std::min(t.clip_y2, t.height - 1);
    const int from_x = w.sx > 0 ? lo_x : -hi_x, to_x = w.sx > 0 ? hi_x : -lo_x;
    const int from_y = w.sy > 0 ? lo_y : -hi_y, to_y = w.sy > 0 ? hi_y : -lo_y;
    unsigned k = 0;
    for (; w.sx * w.x < from_x || w.sy * w.y < from_y; k++) {
        if (w.last()) return;
        w.step();
    }
    shade.seek(k);
    while (w.sx * w.x <= to_x && w.sy * w.y <= to_y) {
        put(w.x, w.y, shade.next());
        if (w.last()) return;
        w.step();
    }
}

template <typename Shade>
void draw_line(int x0, int y0, int x1, int y1, Shade shade) {
    const LineWalk walk(x0, y0, x1, y1);
    if (g_hr || g_wide_cur) {
        // Every point also goes to the extra surfaces, clipped there on its own.
        const LinePlotter plot(x0, y0, x1, y1);
        for (LineWalk w = walk;; w.step()) {
            plot(w.x, w.y, shade.next());
            if (w.last()) break;
        }
        return;
    }
    const RasterTarget t = sw_vram_target();
    if (g_mask_check_bit || g_mask_set_bit) {
        const bool blend = g_semi_trans_enabled != 0;
        walk_inside(walk, t, shade, [&](int x, int y, uint16_t c) { sw_plot(t, x, y, c, blend); });
        return;
    }
    if (!g_semi_trans_enabled) return walk_inside(walk, t, shade, PutInRow<-1>{});
    switch (g_semi_trans_mode) {
        case 0: return walk_inside(walk, t, shade, PutInRow<0>{});
        case 1: return walk_inside(walk, t, shade, PutInRow<1>{});
        case 2: return walk_inside(walk, t, shade, PutInRow<2>{});
        default: return walk_inside(walk, t, shade, PutInRow<3>{});
    }
}

}  // namespace

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) { draw_line(x0, y0, x1, y1, FlatShade{colour}); }

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    const unsigned n = std::max({(unsigned)std::abs(x1 - x0), (unsigned)std::abs(y1 - y0), 1u});
    // 32 fraction bits hold every line the GPU draws (at most 1023 steps).
    if (n < 65536)
        draw_line(x0, y0, x1, y1, LineShade<uint64_t, 32>(c0, c1, n));
    else
        draw_line(x0, y0, x1, y1, LineShade<unsigned __int128, 64>(c0, c1, n));
}
