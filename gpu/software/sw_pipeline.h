#pragma once
// The software rasterizer's shared pixel pipeline: draw targets, texel fetch
// through page, CLUT and window, bilinear taps, modulation, blending, mask bits.
#include "gpu/processor/gpu_vram_dirty.h"
#include "gpu/software/sw_renderer.h"

#include <algorithm>
#include <cstdint>

// A surface the rasterizers draw into, with an inclusive clip box.
struct RasterTarget {
    uint16_t *pixels;
    int32_t width, height;
    int32_t scale;  // only the bilinear sampling offset uses it
    int32_t clip_x1, clip_y1, clip_x2, clip_y2;
};

// VRAM at native scale, clipped to the draw area.
RasterTarget sw_vram_target();

// A draw's texture page, window and CLUT, decoded once for many texels.
// Inline, as the texel colour below: they run for every textured pixel.
struct TexelPage {
    const uint16_t *clut;  // the CLUT's VRAM row
    int page_y, col, clut_x, depth;
    bool window;
    // The window as a mask and the bits it sets (all ones and none without one).
    int u_keep = ~(g_tw_mask_x * 8), u_set = (g_tw_off_x & g_tw_mask_x) * 8;
    int v_keep = ~(g_tw_mask_y * 8), v_set = (g_tw_off_y & g_tw_mask_y) * 8;

    TexelPage(int texpage, int clut_x_, int clut_y)
        : clut(&g_vram[(clut_y & 511) * 1024]),
          page_y(256 * ((texpage >> 4) & 1)),
          col(64 * (texpage & 15)),
          clut_x(clut_x_),
          depth((texpage >> 7) & 3),
          window((g_tw_mask_x | g_tw_mask_y) != 0) {}

    // The texel at (u, v) for a page of the given depth (0 4-bit, 1 8-bit, 2 and 3 direct).
    template <int Depth>
    [[gnu::always_inline]] uint16_t fetch_in(int u, int v) const {
        u = (u & u_keep) | u_set;
        v = (v & v_keep) | v_set;
        const uint16_t *row = &g_vram[((v + page_y) & 511) * 1024];
        if (Depth == 0) {
            uint16_t word = row[(col + u / 4) & 1023];
            return clut[(clut_x + ((word >> (4 * (u & 3))) & 15)) & 1023];
        }
        if (Depth == 1) {
            uint16_t word = row[(col + u / 2) & 1023];
            return clut[(clut_x + ((word >> (8 * (u & 1))) & 255)) & 1023];
        }
        return row[(col + u) & 1023];
    }

    [[gnu::always_inline]] uint16_t fetch(int u, int v) const {
        switch (depth) {
            case 0: return fetch_in<0>(u, v);
            case 1: return fetch_in<1>(u, v);
            default: return fetch_in<2>(u, v);
        }
    }
};

[[gnu::always_inline]] inline uint16_t texel_fetch(int u, int v, int texpage, int clut_x, int clut_y) {
    return TexelPage(texpage, clut_x, clut_y).fetch(u, v);
}

uint16_t texel_fetch_bilinear(float u, float v, int texpage, int clut_x, int clut_y);
// Bilinear taps sample at (u + off, v + off): 0.484375 at scale 1.
float sw_bilinear_offset(int scale);

// Texel colour of every textured draw but the shaded one: raw or modulated,
// bit 15 clear. The draw's switch and factors are read once for many texels
// (row stores may alias the byte-sized factors, which would be loaded again).
struct TexelModulation {
    bool raw = g_raw_texture != 0;
    int r = g_mod_r, g = g_mod_g, b = g_mod_b;

    uint16_t operator()(uint16_t texel) const {
        if (raw) return texel & 0x7FFF;
        int cr = std::min(31, ((texel & 31) * r) >> 4);
        int cg = std::min(31, (((texel >> 5) & 31) * g) >> 4);
        int cb = std::min(31, (((texel >> 10) & 31) * b) >> 4);
        return (uint16_t)(cr | cg << 5 | cb << 10);
    }
};

inline uint16_t sw_texel_colour(uint16_t texel) { return TexelModulation{}(texel); }

// Semi-transparent blend of a new colour over a destination pixel in one of
// the four modes, bit 15 clear (inline: it runs for every blended pixel).
template <int Mode>
[[gnu::always_inline]] inline uint16_t sw_blend_in_mode(uint16_t dst, uint16_t src) {
    uint16_t out = 0;
    for (int c = 0; c < 3; c++) {
        int b = (dst >> (5 * c)) & 31, f = (src >> (5 * c)) & 31, v;
        if (Mode == 0) {
            v = (b + f) >> 1;
        } else if (Mode == 1) {
            v = std::min(b + f, 31);
        } else if (Mode == 2) {
            v = std::max(b - f, 0);
        } else {
            v = std::min(b + (f >> 2), 31);
        }
        out |= (uint16_t)(v << (5 * c));
    }
    return out;
}

// The blend in the current mode.
inline uint16_t sw_blend(uint16_t dst, uint16_t src) {
    switch (g_semi_trans_mode) {
        case 0: return sw_blend_in_mode<0>(dst, src);
        case 1: return sw_blend_in_mode<1>(dst, src);
        case 2: return sw_blend_in_mode<2>(dst, src);
        default: return sw_blend_in_mode<3>(dst, src);
    }
}

// Whether rows take the AVX2 paths (the same steps, twice as many pixels at
// once): set where the processor has AVX2; a test turns it off to compare the
// SSE2 paths.
extern bool g_sw_avx2;

// Writes one pixel with blending (when `blend`), the mask rules and the dirty-row
// note. The caller has clipped (x, y) to the target.
inline void sw_plot(const RasterTarget &t, int x, int y, uint16_t colour, bool blend) {
    uint16_t &d = t.pixels[y * t.width + x];
    if (g_mask_check_bit && (d & 0x8000)) return;
    uint16_t v = blend ? sw_blend(d, colour) : colour;
    if (g_mask_set_bit) v |= 0x8000;
    d = v;
    if (t.pixels == g_vram) gpu_vram_dirty_note_span(y, x, x + 1);
}

// Writes n copies of a colour from out on, eight at a time with SSE2.
void sw_fill16(uint16_t *out, int n, uint16_t colour);

// One row of textured pixels: the draw's mask and blend switches read once,
// the row noted dirty once if any pixel was written.
struct TexelRow {
    const RasterTarget &t;
    int y;
    uint16_t *row = t.pixels + y * t.width;
    const bool check = g_mask_check_bit != 0, set = g_mask_set_bit != 0, semi = g_semi_trans_enabled != 0;
    bool wrote = false;

    TexelRow(const RasterTarget &t_, int y_) : t(t_), y(y_) {}
    ~TexelRow() {
        if (wrote && t.pixels == g_vram) gpu_vram_dirty_note_row(y);
    }

    // The colour of an opaque texel written as the mask and blend rules say.
    [[gnu::always_inline]] void put(int x, uint16_t texel, uint16_t colour) {
        uint16_t &d = row[x];
        if (check && (d & 0x8000)) return;
        uint16_t v = semi && (texel & 0x8000) ? sw_blend(d, colour) : colour;
        if (set) v |= 0x8000;
        d = v;
        wrote = true;
    }
};

// Plots a textured pixel: transparent texel 0 skipped, blended only when the
// texel's bit 15 asks for it.
inline void sw_plot_texel(const RasterTarget &t, int x, int y, uint16_t texel, uint16_t colour) {
    if (texel == 0) return;
    sw_plot(t, x, y, colour, g_semi_trans_enabled && (texel & 0x8000));
}

// Bilinear clamp boxes (only while filtering is on).
void sw_uv_lim_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2);
void sw_uv_lim_rect(int u, int v, int w, int h);
void sw_uv_lim_scaled(int u0, int v0, int u1, int v1);

// Draws the texture region (u0, v0)-(u1, v1) stretched over dw x dh at (x, y).
void raster_textured_rect_scaled(const RasterTarget &t, int x, int y, int dw, int dh, int u0, int v0, int u1, int v1,
                                 int clut_x, int clut_y, int texpage);

// Triangle rasterizers shared by every draw target.
void raster_flat_triangle(const RasterTarget &t, int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void raster_gouraud_triangle(const RasterTarget &t, int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                             int y2, uint16_t c2);
void raster_textured_triangle(const RasterTarget &t, const int xs[3], const int ys[3], const int us[3], const int vs[3],
                              int clut_x, int clut_y, int texpage);
void raster_shaded_textured_triangle(const RasterTarget &t, const int xs[3], const int ys[3], const int us[3],
                                     const int vs[3], const uint32_t rgb[3], int clut_x, int clut_y, int texpage,
                                     int raw);
