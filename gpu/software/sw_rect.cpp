// Rectangles (sprites): flat, textured one texel per pixel, and textured
// stretched to another size. Clipped to the draw area, never wrapped. Each is
// drawn into VRAM, then into the scale buffer and the current wide surface.
#include "gpu/software/sw_hires.h"
#include "gpu/software/sw_pipeline.h"
#include "gpu/software/sw_rows.h"

#include <algorithm>

namespace {

// The rows and columns of a rectangle that lie inside the target's clip box.
struct ClippedRect {
    int x0, x1, y0, y1;  // half-open
};

ClippedRect clip_rect(const RasterTarget &t, int x, int y, int w, int h) {
    return {std::max({x, t.clip_x1, 0}), std::min({x + w, t.clip_x2 + 1, t.width}), std::max({y, t.clip_y1, 0}),
            std::min({y + h, t.clip_y2 + 1, t.height})};
}

void flat_rect(const RasterTarget &t, int x, int y, int w, int h, uint16_t colour) {
    const ClippedRect r = clip_rect(t, x, y, w, h);
    if (r.x0 >= r.x1) return;
    const FlatRows rows(colour);
    for (int j = r.y0; j < r.y1; j++) rows.row(t, j, r.x0, r.x1);
}

// A w x h texel rectangle drawn at the target's scale from (x, y) on: target
// pixel (x + m, y + k) shows texel (u + m / s, v + k / s), which is the
// texel rectangle (u, v)-(u + w, v + h) stretched over s × w by s × h.
void textured_rect(const RasterTarget &t, int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                   int texpage) {
    const int s = t.scale;
    if (w < 1 || h < 1) return;
    if (!g_texture_filter)
        return raster_textured_rect_scaled(t, x, y, s * w, s * h, u, v, u + w, v + h, clut_x, clut_y, texpage);
    const ClippedRect r = clip_rect(t, x, y, s * w, s * h);
    const float off = sw_bilinear_offset(s);
    if (r.x0 >= r.x1) return;
    for (int j = r.y0; j < r.y1; j++) {
        const int k = j - y;
        const float fv = (float)(v + k / s) + (float)(k % s) / (float)s + off;
        // Column m = q * s + rem, stepped without a division per pixel.
        int q = (r.x0 - x) / s, rem = (r.x0 - x) % s;
        for (int i = r.x0; i < r.x1; i++) {
            const uint16_t texel =
                texel_fetch_bilinear((float)(u + q) + (float)rem / (float)s + off, fv, texpage, clut_x, clut_y);
            if (texel) sw_plot_texel(t, i, j, texel, sw_texel_colour(texel));
            if (++rem == s) rem = 0, q++;
        }
    }
}

// Left and right edges of a rectangle in the wide pass: stretched for a
// tagged backdrop.
struct WideSpan {
    bool stretched;
    int left, right;
};

WideSpan wide_span(int x, int w) {
    if (sw_wide_stretch_active()) return {true, sw_wide_stretch_x(x), sw_wide_stretch_x(x + w)};
    return {false, x, x + w};
}

}  // namespace

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    flat_rect(sw_vram_target(), x, y, w, h, colour);
    const int s = g_scale;
    if (g_hr) flat_rect(sw_hr_target(), s * x, s * y, s * w, s * h, colour);
    if (!g_wide_cur) return;
    const RasterTarget t = sw_wide_target();
    const int inner = g_wide_w - 2 * g_wide_off;
    if (x <= g_wide_cur_base && inner > 0 && x + w - g_wide_cur_base >= inner) {
        flat_rect(t, 0, s * y, t.width, s * h, colour);  // a full-picture rectangle covers the margins
        return;
    }
    const WideSpan span = wide_span(x, w);
    const int d = sw_wide_shift();
    flat_rect(t, s * (span.left + d), s * y, s * (span.right - span.left), s * h, colour);
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage) {
    if (g_texture_filter) sw_uv_lim_rect(u, v, w, h);
    textured_rect(sw_vram_target(), x, y, w, h, u, v, clut_x, clut_y, texpage);
    const int s = g_scale;
    if (g_hr) textured_rect(sw_hr_target(), s * x, s * y, w, h, u, v, clut_x, clut_y, texpage);
    if (!g_wide_cur) return;
    const RasterTarget t = sw_wide_target();
    const WideSpan span = wide_span(x, w);
    const int d = sw_wide_shift();
    if (!span.stretched) {
        textured_rect(t, s * (x + d), s * y, w, h, u, v, clut_x, clut_y, texpage);
    } else if (span.right > span.left && h > 0) {
        raster_textured_rect_scaled(t, s * (span.left + d), s * y, s * (span.right - span.left), s * h, u, v, u + w,
                                    v + h, clut_x, clut_y, texpage);
    }
}

namespace {

// Point-sampled rows of a stretched rectangle, pixel by pixel, from a page
// of one depth: column j shows u0 + j × (u1 − u0) / dw, the division
// truncating toward zero, which is u0 plus or minus the quotient of j ×
// |u1 − u0| by dw, stepped along the row by quotient and remainder; row i
// likewise, once per row. The page, the modulation and the switches are
// locals for the loop.
template <int Depth>
void scaled_pixels(const RasterTarget &t, const TexelPage &page_in, const ClippedRect &r, int x, int y, int dw, int dh,
                   int u0, int v0, int u1, int v1) {
    const TexelPage page = page_in;
    const TexelModulation colour_of;
    const int du = std::abs(u1 - u0), u_sign = u1 < u0 ? -1 : 1;
    const int q_step = du / dw, r_step = du % dw, j0 = r.x0 - x;
    for (int py = r.y0; py < r.y1; py++) {
        const int tv = (v0 + (py - y) * (v1 - v0) / dh) & 255;
        TexelRow out(t, py);
        int q = j0 * du / dw, rem = j0 * du % dw;
        for (int px = r.x0; px < r.x1; px++) {
            const uint16_t texel = page.fetch_in<Depth>((u0 + u_sign * q) & 255, tv);
            if (texel) out.put(px, texel, colour_of(texel));
            q += q_step;
            rem += r_step;
            if (rem >= dw) rem -= dw, q++;
        }
    }
}

// The same rows through the vector rows of sw_rows.h, a chunk of a row at a
// time; pixel by pixel when the draw may write what it reads.
void scaled_rows(const RasterTarget &t, const TexelPage &page, const ClippedRect &r, int x, int y, int dw, int dh,
                 int u0, int v0, int u1, int v1) {
    if (t.pixels == g_vram && sw_draw_reads_own_pixels(page, r.x0, r.y0, r.x1 - 1, r.y1 - 1)) {
        switch (page.depth) {
            case 0: return scaled_pixels<0>(t, page, r, x, y, dw, dh, u0, v0, u1, v1);
            case 1: return scaled_pixels<1>(t, page, r, x, y, dw, dh, u0, v0, u1, v1);
            default: return scaled_pixels<2>(t, page, r, x, y, dw, dh, u0, v0, u1, v1);
        }
    }
    const TexelSource src(page, g_raw_texture ? TexelColour::kRaw : TexelColour::kModulated);
    const auto texels = sw_texel_row_fns(page.depth, src.colour).rect;
    const PixelRules rules;
    const RectColumns cols(r.x0 - x, std::abs(u1 - u0), dw, u0, u1 < u0 ? -1 : 1);
    alignas(32) uint16_t colour[kSwRowChunk + kSwRowSlack], opaque[kSwRowChunk + kSwRowSlack];
    for (int py = r.y0; py < r.y1; py++) {
        const int tv = (v0 + (py - y) * (v1 - v0) / dh) & 255;
        int32_t q[8], rem[8];
        std::copy(cols.q, cols.q + 8, q);
        std::copy(cols.rem, cols.rem + 8, rem);
        uint16_t *row = t.pixels + py * t.width;
        bool wrote = false;
        for (int px = r.x0; px < r.x1; px += kSwRowChunk) {
            const int n = std::min(kSwRowChunk, r.x1 - px);
            texels(src, cols, q, rem, tv, n, colour, opaque);
            wrote |= rules.write_texels(row + px, colour, opaque, n);
        }
        if (wrote && t.pixels == g_vram) gpu_vram_dirty_note_span(py, r.x0, r.x1);
    }
}

}  // namespace

void raster_textured_rect_scaled(const RasterTarget &t, int x, int y, int dw, int dh, int u0, int v0, int u1, int v1,
                                 int clut_x, int clut_y, int texpage) {
    ClippedRect r = clip_rect(t, x, y, dw, dh);
    if (r.x0 >= r.x1) return;
    if (!g_texture_filter) return scaled_rows(t, TexelPage(texpage, clut_x, clut_y), r, x, y, dw, dh, u0, v0, u1, v1);
    const float off = sw_bilinear_offset(t.scale);
    for (int py = r.y0; py < r.y1; py++) {
        int i = py - y;
        for (int px = r.x0; px < r.x1; px++) {
            int j = px - x;
            float fu = (float)(u1 - u0) * (float)j / (float)dw + (float)u0 + off;
            float fv = (float)(v1 - v0) * (float)i / (float)dh + (float)v0 + off;
            uint16_t texel = texel_fetch_bilinear(fu, fv, texpage, clut_x, clut_y);
            if (texel) sw_plot_texel(t, px, py, texel, sw_texel_colour(texel));
        }
    }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage) {
    if (w < 1 || h < 1) return;
    if (g_texture_filter) sw_uv_lim_scaled(u0, v0, u1, v1);
    raster_textured_rect_scaled(sw_vram_target(), x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    const int s = g_scale;
    if (g_hr)
        raster_textured_rect_scaled(sw_hr_target(), s * x, s * y, s * w, s * h, u0, v0, u1, v1, clut_x, clut_y,
                                    texpage);
    if (!g_wide_cur) return;
    const WideSpan span = wide_span(x, w);
    const int ww = s * (span.right - span.left);
    if (ww >= 1 && s * h >= 1)
        raster_textured_rect_scaled(sw_wide_target(), s * (span.left + sw_wide_shift()), s * y, ww, s * h, u0, v0, u1,
                                    v1, clut_x, clut_y, texpage);
}
