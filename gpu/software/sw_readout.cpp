// The display readouts: VRAM, or the scale buffer at its scale, as ARGB.
#include "gpu/software/sw_hires.h"
#include "gpu/software/sw_renderer.h"

// Turns a rectangle of 16-bit pixels into ARGB rows set stride_bytes apart, wrapping source
// coordinates at the edges, and returns the number of pixels written; the scaled readout falls
// back to the VRAM one when no scale buffer is in use.
int sw_render_display(uint32_t *out, int stride_bytes, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    for (int j = 0; j < h; j++) {
        uint32_t *dst = (uint32_t *)((uint8_t *)out + (size_t)j * stride_bytes);
        for (int l = 0; l < w; l++) dst[l] = sw_pixel_argb(g_vram[((y + j) & 511) * 1024 + ((x + l) & 1023)]);
    }
    return w * h;
}

int sw_render_display_hires(uint32_t *out, int stride_bytes, int x, int y, int w, int h) {
    if (!g_hr || g_scale <= 1) return sw_render_display(out, stride_bytes, x, y, w, h);
    if (w <= 0 || h <= 0) return 0;
    const int s = g_scale;
    for (int r = 0; r < s * h; r++) {
        uint32_t *dst = (uint32_t *)((uint8_t *)out + (size_t)r * stride_bytes);
        // The remainder of a negative number is negative, so the height is added and the remainder
        // taken again: row -1 becomes g_hr_h - 1.
        const uint16_t *row = &g_hr[(size_t)(((s * y + r) % g_hr_h + g_hr_h) % g_hr_h) * g_hr_w];
        for (int c = 0; c < s * w; c++) dst[c] = sw_pixel_argb(row[((s * x + c) % g_hr_w + g_hr_w) % g_hr_w]);
    }
    return s * w * s * h;
}
