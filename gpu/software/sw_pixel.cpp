// Texel fetch, bilinear taps, texel colour and semi-transparency.
#include "gpu/software/sw_pipeline.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Supplies the texel side of the rasterizer: the limits on which texels a filtered draw may touch,
// the filtered fetch itself and a plain colour fill. A filtered draw first stores its limits in
// the shared g_uv_lim through one of the sw_uv_lim functions, then calls texel_fetch_bilinear for
// each pixel, which clamps its taps to them. The limits stay in force until the next such call, so
// they have to be set before the first fetch.
bool g_sw_avx2 = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();  // may run before the constructor that would do it
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}();

RasterTarget sw_vram_target() { return {g_vram, 1024, 512, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2}; }

// Puts the sample just short of the pixel's centre: 0.484375 at scale 1, 0.234375 at scale 2. At
// scale 1 the fraction becomes 124 of 256, so the neighbouring texel weighs only 4 of 256.
float sw_bilinear_offset(int scale) { return 0.5f / (float)std::max(scale, 1) - 1.0f / 64.0f; }

uint16_t texel_fetch_bilinear(float u, float v, int texpage, int clut_x, int clut_y) {
    int fu = (int)std::floor(u), fv = (int)std::floor(v);
    int fx = (int)((u - (float)fu) * 256.0f), fy = (int)((v - (float)fv) * 256.0f);
    // The neighbour's weight is the distance from the texel's centre: 0 at fraction 128, and 128,
    // an even split, at the edge.
    int wx = std::min(std::abs(fx - 128), 128), wy = std::min(std::abs(fy - 128), 128);
    int tu[2] = {fu & 255, (fx >= 128 ? fu + 1 : fu - 1) & 255};
    int tv[2] = {fv & 255, (fy >= 128 ? fv + 1 : fv - 1) & 255};
    if (!(g_tw_mask_x | g_tw_mask_y)) {
        for (int &c : tu) c = std::clamp(c, g_uv_lim[0], g_uv_lim[2]);
        for (int &c : tv) c = std::clamp(c, g_uv_lim[1], g_uv_lim[3]);
    }
    uint16_t t[4];
    t[0] = texel_fetch(tu[0], tv[0], texpage, clut_x, clut_y);
    // A zero texel is transparent, so the nearest one alone decides the shape. Past this point
    // total is at least 128 * 128, which keeps the divisions below from dividing by zero.
    if (t[0] == 0) return 0;
    t[1] = texel_fetch(tu[1], tv[0], texpage, clut_x, clut_y);
    t[2] = texel_fetch(tu[0], tv[1], texpage, clut_x, clut_y);
    t[3] = texel_fetch(tu[1], tv[1], texpage, clut_x, clut_y);
    const int w[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
    int total = 0, masked = 0, sum[3] = {0, 0, 0};
    for (int i = 0; i < 4; i++) {
        if (t[i] == 0) continue;
        total += w[i];
        if (t[i] & 0x8000) masked += w[i];
        for (int c = 0; c < 3; c++) sum[c] += w[i] * ((t[i] >> (5 * c)) & 31);
    }
    uint16_t out = 0;
    for (int c = 0; c < 3; c++) out |= (uint16_t)((sum[c] / total) << (5 * c));
    // Bit 15 is set when at least half of the opaque weight carries it.
    if (2 * masked >= total) out |= 0x8000;
    return out;
}

// Full range when the box crosses a 256-texel boundary, else the low 8 bits.
static void store_axis(int axis, int amin, int amax) {
    if ((amin >> 8) != (amax >> 8)) {
        amin = 0;
        amax = 255;
    } else {
        amin &= 255;
        amax &= 255;
    }
    g_uv_lim[axis] = amin;
    g_uv_lim[axis + 2] = amax;
}

// A texture coordinate that changes along only one screen axis ends one texel
// short on its far side, so taps never read past the primitive's last texel.
static void triangle_axis(int axis, const int a[3], const int x[3], const int y[3], int cross) {
    int amin = std::min({a[0], a[1], a[2]}), amax = std::max({a[0], a[1], a[2]});
    int nx = a[0] * (y[1] - y[2]) + a[1] * (y[2] - y[0]) + a[2] * (y[0] - y[1]);
    int ny = a[0] * (x[2] - x[1]) + a[1] * (x[0] - x[2]) + a[2] * (x[1] - x[0]);
    // nx and ny are the gradients along x and y times cross, so flipping the sign for a negative
    // cross gives the direction without a division. A u running from 0 to 16 rightwards is limited
    // to 0..15, from 16 to 0 to 1..16.
    if ((nx != 0) != (ny != 0) && amin < amax) {
        int g = nx != 0 ? nx : ny;
        if (cross < 0) g = -g;
        if (g > 0) amax--;
        if (g < 0) amin++;
    }
    store_axis(axis, amin, amax);
}

void sw_uv_lim_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                        int v2) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    const int u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    int cross = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    triangle_axis(0, u, x, y, cross);
    triangle_axis(1, v, x, y, cross);
}

void sw_uv_lim_rect(int u, int v, int w, int h) {
    store_axis(0, u, u + w - 1);
    store_axis(1, v, v + h - 1);
}

static void scaled_axis(int axis, int a0, int a1) {
    int amin = std::min(a0, a1), amax = std::max(a0, a1);
    if (amin < amax) {
        // The second coordinate is an exclusive end: 0 to 16 keeps 0..15, and the mirrored 16 to 0
        // keeps 1..16.
        if (a1 - a0 >= 1) amax--;
        if (a1 - a0 < 0) amin++;
    }
    store_axis(axis, amin, amax);
}

void sw_uv_lim_scaled(int u0, int v0, int u1, int v1) {
    scaled_axis(0, u0, u1);
    scaled_axis(1, v0, v1);
}

void sw_fill16(uint16_t *out, int n, uint16_t colour) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i eight = _mm_set1_epi16((short)colour);
    for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), eight);
#endif
    for (; i < n; i++) out[i] = colour;
}
