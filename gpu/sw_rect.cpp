// Rectangles (sprites): flat, textured one texel per pixel, and textured
// stretched to another size. Clipped to the draw area, never wrapped.
#include "gpu/sw_pipeline.h"

#include <algorithm>

namespace {

// The rows and columns of a rectangle that lie inside the target's clip box.
struct ClippedRect {
    int x0, x1, y0, y1;  // half-open
};

// The clip box has inclusive ends, hence the + 1 for the half-open result. With x = -5, w = 20 and
// a clip of 0 to 319 the columns are 0 to 14. A rectangle wholly outside gets a start at or past
// its end, and the loops over it do not run.
ClippedRect clip_rect(const RasterTarget &t, int x, int y, int w, int h) {
    return {std::max({x, t.clip_x1, 0}), std::min({x + w, t.clip_x2 + 1, t.width}),
            std::max({y, t.clip_y1, 0}), std::min({y + h, t.clip_y2 + 1, t.height})};
}

}  // namespace

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    RasterTarget t = sw_vram_target();
    bool blend = g_semi_trans_enabled != 0;
    ClippedRect r = clip_rect(t, x, y, w, h);
    for (int j = r.y0; j < r.y1; j++)
        for (int i = r.x0; i < r.x1; i++) sw_plot(t, i, j, colour, blend);
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t texpage) {
    if (g_texture_filter) sw_uv_lim_rect(u, v, w, h);
    RasterTarget t = sw_vram_target();
    ClippedRect r = clip_rect(t, x, y, w, h);
    const float off = sw_bilinear_offset(1);
    for (int j = r.y0; j < r.y1; j++) {
        // Texture positions count from the unclipped corner, so clipping hides texels without
        // shifting the rest: a sprite at x = -5 starts with texel u + 5 in column 0.
        int tv = v + (j - y);
        for (int i = r.x0; i < r.x1; i++) {
            int tu = u + (i - x);
            uint16_t texel =
                g_texture_filter
                    ? texel_fetch_bilinear((float)tu + off, (float)tv + off, texpage, clut_x,
                                           clut_y)
                    : texel_fetch(tu & 255, tv & 255, texpage, clut_x, clut_y);
            // A texel of 0 is fully transparent and leaves the pixel as it was.
            if (texel) sw_plot_texel(t, i, j, texel, sw_texel_colour(texel));
        }
    }
}

// Position and size are in the target's own pixels. A width or height of zero or less clips to
// nothing, so the divisions by dw and dh are not reached.
void raster_textured_rect_scaled(const RasterTarget &t, int x, int y, int dw, int dh, int u0,
                                 int v0, int u1, int v1, int clut_x, int clut_y, int texpage) {
    ClippedRect r = clip_rect(t, x, y, dw, dh);
    const float off = sw_bilinear_offset(t.scale);
    for (int py = r.y0; py < r.y1; py++) {
        int i = py - y;
        for (int px = r.x0; px < r.x1; px++) {
            int j = px - x;
            uint16_t texel;
            if (g_texture_filter) {
                // Floating point keeps the fraction between two texels, which the bilinear fetch
                // needs.
                float fu = (float)(u1 - u0) * (float)j / (float)dw + (float)u0 + off;
                float fv = (float)(v1 - v0) * (float)i / (float)dh + (float)v0 + off;
                texel = texel_fetch_bilinear(fu, fv, texpage, clut_x, clut_y);
            } else {
                // u1 is exclusive: u0 = 0, u1 = 16 and dw = 32 give texel 2 at j = 5 and texel 15
                // at j = 31. With u1 below u0 the step is negative and the image is mirrored.
                int tu = (u0 + j * (u1 - u0) / dw) & 255;
                int tv = (v0 + i * (v1 - v0) / dh) & 255;
                texel = texel_fetch(tu, tv, texpage, clut_x, clut_y);
            }
            if (texel) sw_plot_texel(t, px, py, texel, sw_texel_colour(texel));
        }
    }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    if (w < 1 || h < 1) return;
    // Runs before the raster call, and on this function's own copies of the texture coordinates.
    if (g_texture_filter) sw_uv_lim_scaled(u0, v0, u1, v1);
    raster_textured_rect_scaled(sw_vram_target(), x, y, w, h, u0, v0, u1, v1, clut_x, clut_y,
                                texpage);
}
