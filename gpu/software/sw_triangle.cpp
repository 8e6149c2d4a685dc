// Triangle rasterizers: one shared edge walk (32.32 fixed point, top-left
// coverage) and per-kind span fills for flat, Gouraud, textured and
// shaded-textured triangles.
#include "gpu/software/sw_gouraud_row.h"
#include "gpu/software/sw_hires.h"
#include "gpu/software/sw_pipeline.h"
#include "gpu/software/sw_rows.h"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Inputs for the next triangle only (cleared after every triangle operation).
int32_t g_precise_x16[3], g_precise_y16[3];
int32_t g_precise_valid;
float g_perspective_q[3];
int32_t g_perspective_valid;
int32_t g_perspective_triangles;

void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    g_precise_valid = valid ? 1 : 0;
    g_precise_x16[0] = x0;
    g_precise_y16[0] = y0;
    g_precise_x16[1] = x1;
    g_precise_y16[1] = y1;
    g_precise_x16[2] = x2;
    g_precise_y16[2] = y2;
}

void sw_set_perspective_triangle(int enable, float q0, float q1, float q2) {
    g_perspective_q[0] = q0;
    g_perspective_q[1] = q1;
    g_perspective_q[2] = q2;
    g_perspective_valid = enable && q0 > 0 && q1 > 0 && q2 > 0;
    if (g_perspective_valid) g_perspective_triangles++;
}

int sw_perspective_triangle_count() { return g_perspective_triangles; }

// Repeats a triangle into the scale buffer and the current wide surface: the
// vertices scaled (from their precise positions when known), the wide pass
// also shifted into its margin and, for a tagged backdrop, stretched.
template <typename Draw>
static void extra_passes(const int xs[3], const int ys[3], Draw &&draw) {
    const int s = g_scale;
    int px[3], py[3];
    if (g_hr) {
        for (int k = 0; k < 3; k++) {
            px[k] = g_precise_valid ? sw_scale_precise(g_precise_x16[k]) : s * xs[k];
            py[k] = g_precise_valid ? sw_scale_precise(g_precise_y16[k]) : s * ys[k];
        }
        draw(sw_hr_target(), px, py);
    }
    if (g_wide_cur) {
        const int d = sw_wide_shift();
        const bool stretch = !g_precise_valid && sw_wide_stretch_active();
        for (int k = 0; k < 3; k++) {
            if (g_precise_valid) {
                px[k] = sw_scale_precise(g_precise_x16[k]) + s * d;
                py[k] = sw_scale_precise(g_precise_y16[k]);
            } else {
                px[k] = s * ((stretch ? sw_wide_stretch_x(xs[k]) : xs[k]) + d);
                py[k] = s * ys[k];
            }
        }
        draw(sw_wide_target(), px, py);
    }
}

static void end_triangle() {
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

namespace {

// Per-vertex values interpolated across a triangle (colours, u, v, q ...).
constexpr int kMaxAttrs = 8;

struct Vertex {
    int x, y;
    float a[kMaxAttrs];
};

// Attributes are interpolated four at a time: NAttr rounded up to a multiple
// of 4 (the slots past NAttr hold 0 and are never read).
template <int NAttr>
constexpr int kAttrLanes = (NAttr + 3) / 4 * 4;
static_assert(kMaxAttrs % 4 == 0);

// One edge of the walk: column in 32.32 fixed point, rounded so the column at
// row i is the exact x at the top of the row rounded up. The walk steps it a
// row at a time (the same sums as start + slope * rows), and keeps the edge's
// attribute differences, so a row costs one add per edge and one division per
// edge fraction.
struct Edge {
    int64_t at, slope;  // the column at the current row, its step per row
    const Vertex *from;
    float rows;              // the edge's height
    float delta[kMaxAttrs];  // to - from, per attribute

    // The edge from a to b, positioned at row `row`.
    template <int NAttr>
    void setup(const Vertex &a, const Vertex &b, int row) {
        from = &a;
        int64_t dx = b.x - a.x, dy = b.y - a.y;
        slope = 0;
        if (dy > 0) {
            int64_t bias = dx > 0 ? dy - 1 : dx < 0 ? 1 - dy : 0;
            slope = (dx * 4294967296LL + bias) / dy;
        }
        at = (int64_t)a.x * 4294967296LL + 0xFFFFF800LL + slope * (row - a.y);
        rows = (float)(b.y - a.y);
        for (int k = 0; k < kAttrLanes<NAttr>; k++) delta[k] = b.a[k] - a.a[k];
    }
    int column() const { return (int)(at >> 32); }
    void step() { at += slope; }
    float fraction(int i) const { return (float)(i - from->y) / rows; }

    // The attributes at row i: start + (end - start) x fraction, the product
    // truncated toward zero first when Truncate is set (it is small, so the
    // round trip through int is the same as truncf).
    template <int NAttr, bool Truncate>
    void attrs_at(int i, float *out) const {
        const float f = fraction(i);
#if defined(__SSE2__)
        const __m128 f4 = _mm_set1_ps(f);
        for (int k = 0; k < NAttr; k += 4) {
            __m128 d = _mm_mul_ps(_mm_loadu_ps(delta + k), f4);
            if (Truncate) d = _mm_cvtepi32_ps(_mm_cvttps_epi32(d));
            _mm_storeu_ps(out + k, _mm_add_ps(_mm_loadu_ps(from->a + k), d));
        }
#else
        for (int k = 0; k < NAttr; k++) {
            float d = delta[k] * f;
            if (Truncate) d = (float)(int)d;
            out[k] = from->a[k] + d;
        }
#endif
    }
};

// Span callback: row i, unclipped ends xl < xr, first/last clipped pixels,
// attributes at the left and right edges.
struct Span {
    int i, xl, xr, x_begin, x_end;
    float left[kMaxAttrs], right[kMaxAttrs];
};

// Walks the triangle's rows inside the target's clip box; for each covered row
// calls fill(span) with NAttr attributes. With Truncate set, edge attributes
// are truncated toward zero after interpolation (Gouraud colours); otherwise
// kept as floats.
template <int NAttr, bool Truncate, typename Fill>
void walk_triangle(const RasterTarget &t, Vertex v0, Vertex v1, Vertex v2, Fill &&fill) {
    Vertex v[3] = {v0, v1, v2};
    std::sort(v, v + 3, [](const Vertex &a, const Vertex &b) { return a.y < b.y; });
    const Vertex &top = v[0], &mid = v[1], &bot = v[2];
    if (top.y == bot.y) return;
    const int y_begin = std::max({top.y, t.clip_y1, 0});
    const int y_end = std::min({bot.y, t.clip_y2 + 1, t.height});
    if (y_begin >= y_end) return;
    const int x_lo = std::max(t.clip_x1, 0), x_hi = std::min(t.clip_x2 + 1, t.width);
    Edge long_edge, short_edge;
    long_edge.setup<NAttr>(top, bot, y_begin);
    // Rows [from, to) against the short edge, the long edge already at row from.
    const auto rows = [&](int from, int to) {
        for (int i = from; i < to; i++, long_edge.step(), short_edge.step()) {
            int xa = long_edge.column(), xb = short_edge.column();
            const Edge *le = &long_edge, *re = &short_edge;
            if (xb < xa) {
                std::swap(xa, xb);
                std::swap(le, re);
            }
            Span s;
            s.i = i;
            s.xl = xa;
            s.xr = xb;
            s.x_begin = std::max(xa, x_lo);
            s.x_end = std::min(xb, x_hi);
            if (s.x_begin >= s.x_end) continue;
            le->attrs_at<NAttr, Truncate>(i, s.left);
            re->attrs_at<NAttr, Truncate>(i, s.right);
            fill(s);
        }
    };
    const int split = std::clamp(mid.y, y_begin, y_end);
    if (y_begin < split) {
        short_edge.setup<NAttr>(top, mid, y_begin);
        rows(y_begin, split);
    }
    if (split < y_end) {
        short_edge.setup<NAttr>(mid, bot, split);
        rows(split, y_end);
    }
}

inline int channel(uint32_t c, int shift) { return (c >> shift) & 31; }

}  // namespace

void raster_flat_triangle(const RasterTarget &t, int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    const FlatRows rows(colour);
    walk_triangle<0, false>(t, {x0, y0, {}}, {x1, y1, {}}, {x2, y2, {}},
                            [&](const Span &s) { rows.row(t, s.i, s.x_begin, s.x_end); });
}

void raster_gouraud_triangle(const RasterTarget &t, int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                             int y2, uint16_t c2) {
    const PixelRules rules;
    Vertex v[3] = {{x0, y0, {}}, {x1, y1, {}}, {x2, y2, {}}};
    const uint16_t c[3] = {c0, c1, c2};
    for (int k = 0; k < 3; k++)
        for (int ch = 0; ch < 3; ch++) v[k].a[ch] = (float)channel(c[k], 5 * ch);
    walk_triangle<3, true>(t, v[0], v[1], v[2], [&](const Span &s) {
        GouraudSpan g{s.xl, (float)(s.xr - s.xl), {}, {}};
        for (int ch = 0; ch < 3; ch++) {
            g.base[ch] = (int)s.left[ch];
            g.delta[ch] = s.right[ch] - s.left[ch];
        }
        uint16_t *row = t.pixels + s.i * t.width;
        bool wrote = true;  // the span is never empty
        if (rules.plain()) {
            sw_gouraud_fill(row + s.x_begin, s.x_begin, s.x_end, g);
        } else {
            alignas(32) uint16_t colours[kSwRowChunk];
            wrote = false;
            for (int x = s.x_begin; x < s.x_end; x += kSwRowChunk) {
                const int n = std::min(kSwRowChunk, s.x_end - x);
                sw_gouraud_fill(colours, x, x + n, g);
                wrote |= rules.write(row + x, colours, n);
            }
        }
        if (wrote && t.pixels == g_vram) gpu_vram_dirty_note_span(s.i, s.x_begin, s.x_end);
    });
}

namespace {

// Attribute slots of textured triangles: u, v, the perspective terms q, u*q,
// v*q, then the three shades of a shaded-textured triangle.
enum { kU, kV, kQ, kUq, kVq, kShade };

struct TexturedSetup {
    int clut_x, clut_y, texpage;
    bool shaded, raw;
    float off;
};

// One attribute across a span: the step to the right end is taken once.
struct SpanAttr {
    float left, delta;
    SpanAttr(const Span &s, int k) : left(s.left[k]), delta(s.right[k] - s.left[k]) {}
    float at(float tx) const { return left + tx * delta; }
};

// How the pixel-by-pixel path colours a textured draw's texels.
enum TexelKind { kPlain, kRaw, kShaded };
inline int kind(const TexturedSetup &ts) { return !ts.shaded ? kPlain : ts.raw ? kRaw : kShaded; }

// One row of a textured span, coloured as the draw's texel kind says.
struct TexturedRow : TexelRow {
    const TexturedSetup &ts;
    const TexelModulation modulate;  // the draw's colour, read once a row

    TexturedRow(const RasterTarget &t_, const TexturedSetup &ts_, int y_) : TexelRow(t_, y_), ts(ts_) {}

    // Transparent texel 0 skipped, else the texel as Kind says: modulated by
    // the draw's colour (kPlain), raw (kRaw) or modulated by the pixel's
    // shades, 0 to 31 each (kShaded); blended when its bit 15 asks for it.
    template <int Kind>
    [[gnu::always_inline]] void plot_as(int x, uint16_t texel, const int shade[3]) {
        if (texel == 0) return;
        uint16_t colour;
        if (Kind == kPlain) {
            colour = modulate(texel);
        } else if (Kind == kRaw) {
            colour = texel & 0x7FFF;
        } else {
            colour = 0;
            for (int ch = 0; ch < 3; ch++) {
                int value = std::min(31, (shade[ch] * ((texel >> (5 * ch)) & 31)) >> 4);
                colour |= (uint16_t)(value << (5 * ch));
            }
        }
        put(x, texel, colour);
    }

    [[gnu::always_inline]] void plot(int x, uint16_t texel, const int shade[3]) {
        switch (kind(ts)) {
            case kPlain: plot_as<kPlain>(x, texel, shade); break;
            case kRaw: plot_as<kRaw>(x, texel, shade); break;
            default: plot_as<kShaded>(x, texel, shade); break;
        }
    }
};

// What a textured triangle's spans share, decoded once per triangle: the
// page, the perspective and filter switches, and for point-sampled affine
// spans (the vector rows of sw_rows.h) the texel colouring, the row kernels
// and the pixel rules.
struct TexturedDraw {
    const RasterTarget &t;
    const TexturedSetup &ts;
    const TexelPage page{ts.texpage, ts.clut_x, ts.clut_y};
    const bool perspective = g_perspective_valid != 0, filter = g_texture_filter != 0;
    const bool modulate = ts.shaded && !ts.raw;
    const bool rows;  // the spans go through the vector rows
    const TexelSource src{page, !ts.shaded ? (g_raw_texture ? TexelColour::kRaw : TexelColour::kModulated)
                                : ts.raw   ? TexelColour::kRaw
                                           : TexelColour::kShaded};
    const TexelRowFns fns = sw_texel_row_fns(page.depth, src.colour);
    const TexelRowFns in_range_fns = sw_texel_row_fns(page.depth, modulate ? TexelColour::kShadedInRange : src.colour);
    const PixelRules rules;
    // [x0, x1] x [y0, y1]: the triangle's bounds on the target, for the test
    // of draws that read what they write.
    TexturedDraw(const RasterTarget &t_, const TexturedSetup &ts_, int x0, int y0, int x1, int y1)
        : t(t_),
          ts(ts_),
          rows(!perspective && !filter && !(t.pixels == g_vram && sw_draw_reads_own_pixels(page, x0, y0, x1, y1))) {}
};

// A span's pixels through the vector rows, a chunk of the row at a time.
void textured_span_rows(const TexturedDraw &d, const Span &s) {
    AffineTexels a;
    a.width = (float)std::max(1, s.xr - s.xl);
    a.from = s.x_begin - s.xl;
    a.u_left = s.left[kU], a.u_delta = s.right[kU] - s.left[kU];
    a.v_left = s.left[kV], a.v_delta = s.right[kV] - s.left[kV];
    // Shades between 0 and 31 at both ends stay so at every pixel between:
    // left + t × (right − left) rounds to no more than a hair past either
    // end, which truncation takes back inside.
    bool in_range = d.modulate;
    for (int ch = 0; ch < 3 && d.modulate; ch++) {
        const float l = s.left[kShade + ch], r = s.right[kShade + ch];
        a.shade_left[ch] = l, a.shade_delta[ch] = r - l;
        in_range = in_range && std::min(l, r) >= 0 && std::max(l, r) <= 31;
    }
    const auto texels = (in_range ? d.in_range_fns : d.fns).affine;
    uint16_t *row = d.t.pixels + s.i * d.t.width;
    alignas(32) uint16_t colour[kSwRowChunk + kSwRowSlack], opaque[kSwRowChunk + kSwRowSlack];
    bool wrote = false;
    for (int x = s.x_begin; x < s.x_end; x += kSwRowChunk) {
        const int n = std::min(kSwRowChunk, s.x_end - x);
        texels(d.src, a, n, colour, opaque);
        wrote |= d.rules.write_texels(row + x, colour, opaque, n);
        a.from += n;
    }
    if (wrote && d.t.pixels == g_vram) gpu_vram_dirty_note_span(s.i, s.x_begin, s.x_end);
}

// Interpolates u, v (perspective terms and shades too) across a span and
// writes each textured pixel.
void textured_span(const TexturedDraw &d, const Span &s) {
    if (d.rows) return textured_span_rows(d, s);
    float width = (float)std::max(1, s.xr - s.xl);
    const SpanAttr u_at(s, kU), v_at(s, kV);
    const bool perspective = d.perspective;
    const SpanAttr q_at = perspective ? SpanAttr(s, kQ) : u_at;
    const SpanAttr uq_at = perspective ? SpanAttr(s, kUq) : u_at, vq_at = perspective ? SpanAttr(s, kVq) : v_at;
    const bool modulate = d.modulate;
    const SpanAttr shade_at[3] = {modulate ? SpanAttr(s, kShade) : u_at, modulate ? SpanAttr(s, kShade + 1) : u_at,
                                  modulate ? SpanAttr(s, kShade + 2) : u_at};
    const TexturedSetup &ts = d.ts;
    const TexelPage &page = d.page;
    TexturedRow out(d.t, ts, s.i);
    int shade[3] = {0, 0, 0};
    for (int x = s.x_begin; x < s.x_end; x++) {
        float tx = (float)(x - s.xl) / width;
        float u = u_at.at(tx), v = v_at.at(tx);
        if (perspective) {
            float q = q_at.at(tx);
            if (q > 1e-12f) {
                u = uq_at.at(tx) / q;
                v = vq_at.at(tx) / q;
            }
        }
        uint16_t texel = d.filter ? texel_fetch_bilinear(u + ts.off, v + ts.off, ts.texpage, ts.clut_x, ts.clut_y)
                                  : page.fetch((int)u & 255, (int)v & 255);
        if (modulate)
            for (int ch = 0; ch < 3; ch++) shade[ch] = std::clamp((int)shade_at[ch].at(tx), 0, 31);
        out.plot(x, texel, shade);
    }
}

// Shared by the textured and shaded-textured rasterizers; rgb is null for the
// plain textured one.
void raster_any_textured(const RasterTarget &t, const int xs[3], const int ys[3], const int us[3], const int vs[3],
                         const uint32_t *rgb, const TexturedSetup &ts) {
    Vertex v[3];
    for (int k = 0; k < 3; k++) {
        v[k] = Vertex{xs[k], ys[k], {}};
        float q = g_perspective_q[k];
        v[k].a[kU] = (float)us[k];
        v[k].a[kV] = (float)vs[k];
        v[k].a[kQ] = q;
        v[k].a[kUq] = (float)us[k] * q;
        v[k].a[kVq] = (float)vs[k] * q;
        for (int ch = 0; ch < 3 && rgb; ch++) v[k].a[kShade + ch] = (float)(((rgb[k] >> (8 * ch)) & 0xFF) >> 3);
    }
    const auto [x_lo, x_hi] = std::minmax({xs[0], xs[1], xs[2]});
    const auto [y_lo, y_hi] = std::minmax({ys[0], ys[1], ys[2]});
    const TexturedDraw draw(t, ts, std::max(x_lo, t.clip_x1), std::max(y_lo, t.clip_y1), std::min(x_hi, t.clip_x2),
                            std::min(y_hi, t.clip_y2));
    walk_triangle<kMaxAttrs, false>(t, v[0], v[1], v[2], [&](const Span &s) { textured_span(draw, s); });
}

// Collinear vertices draw nothing; the clamp box is left as it was.
bool textured_degenerate(const int xs[3], const int ys[3]) {
    return (ys[2] - ys[0]) * (xs[1] - xs[0]) == (ys[1] - ys[0]) * (xs[2] - xs[0]);
}

}  // namespace

void raster_textured_triangle(const RasterTarget &t, const int xs[3], const int ys[3], const int us[3], const int vs[3],
                              int clut_x, int clut_y, int texpage) {
    TexturedSetup ts{clut_x, clut_y, texpage, false, false, sw_bilinear_offset(t.scale)};
    raster_any_textured(t, xs, ys, us, vs, nullptr, ts);
}

void raster_shaded_textured_triangle(const RasterTarget &t, const int xs[3], const int ys[3], const int us[3],
                                     const int vs[3], const uint32_t rgb[3], int clut_x, int clut_y, int texpage,
                                     int raw) {
    TexturedSetup ts{clut_x, clut_y, texpage, true, raw != 0, sw_bilinear_offset(t.scale)};
    raster_any_textured(t, xs, ys, us, vs, rgb, ts);
}

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    raster_flat_triangle(sw_vram_target(), x0, y0, x1, y1, x2, y2, colour);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    extra_passes(xs, ys, [&](const RasterTarget &t, const int *px, const int *py) {
        raster_flat_triangle(t, px[0], py[0], px[1], py[1], px[2], py[2], colour);
    });
    end_triangle();
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    raster_gouraud_triangle(sw_vram_target(), x0, y0, c0, x1, y1, c1, x2, y2, c2);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    extra_passes(xs, ys, [&](const RasterTarget &t, const int *px, const int *py) {
        raster_gouraud_triangle(t, px[0], py[0], c0, px[1], py[1], c1, px[2], py[2], c2);
    });
    end_triangle();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    if (!textured_degenerate(xs, ys)) {
        if (g_texture_filter) sw_uv_lim_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2);
        raster_textured_triangle(sw_vram_target(), xs, ys, us, vs, clut_x, clut_y, texpage);
        extra_passes(xs, ys, [&](const RasterTarget &t, const int *px, const int *py) {
            raster_textured_triangle(t, px, py, us, vs, clut_x, clut_y, texpage);
        });
    }
    end_triangle();
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t rgb0, int x1, int y1, int u1, int v1,
                                      uint32_t rgb1, int x2, int y2, int u2, int v2, uint32_t rgb2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    const uint32_t rgb[3] = {rgb0, rgb1, rgb2};
    if (!textured_degenerate(xs, ys)) {
        if (g_texture_filter) sw_uv_lim_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2);
        raster_shaded_textured_triangle(sw_vram_target(), xs, ys, us, vs, rgb, clut_x, clut_y, texpage, raw);
        extra_passes(xs, ys, [&](const RasterTarget &t, const int *px, const int *py) {
            raster_shaded_textured_triangle(t, px, py, us, vs, rgb, clut_x, clut_y, texpage, raw);
        });
    }
    end_triangle();
}
