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

bool g_sw_avx2 = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();  // may run before the constructor that would do it
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}();

RasterTarget sw_vram_target() { return {g_vram, 1024, 512, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2}; }

float sw_bilinear_offset(int scale) { return 0.5f / (float)std::max(scale, 1) - 1.0f / 64.0f; }

uint16_t texel_fetch_bilinear(float u, float v, int texpage, int clut_x, int clut_y) {
    int fu = (int)std::floor(u), fv = (int)std::floor(v);
    int fx = (int)((u - (float)fu) * 256.0f), fy = (int)((v - (float)fv) * 256.0f);
    int wx = std::min(std::abs(fx - 128), 128), wy = std::min(std::abs(fy - 128), 128);
    int tu[2] = {fu & 255, (fx >= 128 ? fu + 1 : fu - 1) & 255};
    int tv[2] = {fv & 255, (fy >= 128 ? fv + 1 : fv - 1) & 255};
    if (!(g_tw_mask_x | g_tw_mask_y)) {
        for (int &c : tu) c = std::clamp(c, g_uv_lim[0], g_uv_lim[2]);
        for (int &c : tv) c = std::clamp(c, g_uv_lim[1], g_uv_lim[3]);
    }
    uint16_t t[4];
    t[0] = texel_fetch(tu[0], tv[0], texpage, clut_x, clut_y);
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
        if (a1 - a0 >= 1) amax--;
        if (a1 - a0 < 0) amin++;
    }
    store_axis(axis, amin, amax);
}

void sw_uv_lim_scaled(int u0, int v0, int u1, int v1) {
    scaled_axis(0, u0, u1);
    scaled_axis(1, v0, v1);
}

// Blends a row in one mode. With SSE2, eight pixels at a time through the
// same integer steps per channel, so every pixel is identical.
template <int Mode>
static void blend_row_in_mode(uint16_t *row, const uint16_t *src, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i five_bits = _mm_set1_epi16(31);
    for (; i + 8 <= n; i += 8) {
        const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        const __m128i col = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        __m128i out = _mm_setzero_si128();
        for (int c = 0; c < 3; c++) {
            const __m128i shift = _mm_cvtsi32_si128(5 * c);
            const __m128i b = _mm_and_si128(_mm_srl_epi16(dst, shift), five_bits);
            const __m128i f = _mm_and_si128(_mm_srl_epi16(col, shift), five_bits);
            __m128i v;
            if (Mode == 0) {
                v = _mm_srli_epi16(_mm_add_epi16(b, f), 1);
            } else if (Mode == 1) {
                v = _mm_min_epi16(_mm_add_epi16(b, f), five_bits);
            } else if (Mode == 2) {
                v = _mm_subs_epu16(b, f);
            } else {
                v = _mm_min_epi16(_mm_add_epi16(b, _mm_srli_epi16(f, 2)), five_bits);
            }
            out = _mm_or_si128(out, _mm_sll_epi16(v, shift));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), out);
    }
#endif
    for (; i < n; i++) row[i] = sw_blend_in_mode<Mode>(row[i], src[i]);
}

#if defined(__x86_64__)
// One channel (at bit Shift) of sixteen blended pixels, left at its place.
template <int Mode, int Shift>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i blend_channel_avx2(__m256i dst, __m256i col) {
    const __m256i five_bits = _mm256_set1_epi16(31);
    const __m256i b = _mm256_and_si256(_mm256_srli_epi16(dst, Shift), five_bits);
    const __m256i f = _mm256_and_si256(_mm256_srli_epi16(col, Shift), five_bits);
    __m256i v;
    if (Mode == 0) {
        v = _mm256_srli_epi16(_mm256_add_epi16(b, f), 1);
    } else if (Mode == 1) {
        v = _mm256_min_epi16(_mm256_add_epi16(b, f), five_bits);
    } else if (Mode == 2) {
        v = _mm256_subs_epu16(b, f);
    } else {
        v = _mm256_min_epi16(_mm256_add_epi16(b, _mm256_srli_epi16(f, 2)), five_bits);
    }
    return _mm256_slli_epi16(v, Shift);
}

// The same blend sixteen pixels at a time, the rest through the SSE2 path.
template <int Mode>
[[gnu::target("avx2")]] void blend_row_avx2(uint16_t *row, const uint16_t *src, int n) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i dst = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i));
        const __m256i col = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i));
        const __m256i out = _mm256_or_si256(
            _mm256_or_si256(blend_channel_avx2<Mode, 0>(dst, col), blend_channel_avx2<Mode, 5>(dst, col)),
            blend_channel_avx2<Mode, 10>(dst, col));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + i), out);
    }
    blend_row_in_mode<Mode>(row + i, src + i, n - i);
}
#endif

void sw_blend_row(uint16_t *row, const uint16_t *src, int n) {
#if defined(__x86_64__)
    if (g_sw_avx2) {
        switch (g_semi_trans_mode) {
            case 0: blend_row_avx2<0>(row, src, n); return;
            case 1: blend_row_avx2<1>(row, src, n); return;
            case 2: blend_row_avx2<2>(row, src, n); return;
            default: blend_row_avx2<3>(row, src, n); return;
        }
    }
#endif
    switch (g_semi_trans_mode) {
        case 0: blend_row_in_mode<0>(row, src, n); break;
        case 1: blend_row_in_mode<1>(row, src, n); break;
        case 2: blend_row_in_mode<2>(row, src, n); break;
        default: blend_row_in_mode<3>(row, src, n); break;
    }
}

void sw_fill16(uint16_t *out, int n, uint16_t colour) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i eight = _mm_set1_epi16((short)colour);
    for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), eight);
#endif
    for (; i < n; i++) out[i] = colour;
}

void sw_fill_row(const RasterTarget &t, int y, int x0, int x1, uint16_t colour, bool blend) {
    if (x0 >= x1) return;
    if (g_mask_check_bit || g_mask_set_bit) {
        for (int x = x0; x < x1; x++) sw_plot(t, x, y, colour, blend);
        return;
    }
    uint16_t *row = t.pixels + y * t.width + x0;
    const int n = x1 - x0;
    if (blend) {
        uint16_t src[256];
        sw_fill16(src, std::min(n, 256), colour);
        for (int i = 0; i < n; i += 256) sw_blend_row(row + i, src, std::min(256, n - i));
    } else {
        sw_fill16(row, n, colour);
    }
    if (t.pixels == g_vram) gpu_vram_dirty_note_row(y);
}
