// Gouraud rows: the colours of a row's pixels, pixel by pixel, eight at a
// time with SSE2, or with AVX2 where the processor has it.
#include "gpu/software/sw_gouraud_row.h"
#include "gpu/software/sw_pipeline.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// Writes the colours of n pixels of a Gouraud row to out, the first `from`
// pixels right of the span's left end, eight at a time through the same IEEE
// single-precision steps as sw_gouraud_pixel, so every pixel is identical (the
// last one to eight go through a buffer). Without Clamp the caller knows no
// channel leaves 0..31. The span's terms are broadcast once into locals: the
// row's stores may alias anything, so read through `g` they would be loaded
// again for every eight pixels.
template <bool Clamp>
void gouraud_fill_eights(uint16_t *out, int from, int n, const GouraudSpan &g) {
    const __m128 width = _mm_set1_ps(g.width);
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(31), four = _mm_set1_epi32(4),
                  eight = _mm_set1_epi32(8);
    const __m128i base[3] = {_mm_set1_epi32(g.base[0]), _mm_set1_epi32(g.base[1]), _mm_set1_epi32(g.base[2])};
    const __m128 delta[3] = {_mm_set1_ps(g.delta[0]), _mm_set1_ps(g.delta[1]), _mm_set1_ps(g.delta[2])};
    // Offsets from the span's left end of the next four pixels.
    __m128i offset = _mm_add_epi32(_mm_set1_epi32(from), _mm_setr_epi32(0, 1, 2, 3));
    const auto tx_of = [&](__m128i at) { return _mm_div_ps(_mm_cvtepi32_ps(at), width); };
    // One channel of the four pixels of lo, then the four of hi, in 16-bit
    // lanes. It saturates when packed, which its clamp to 0..31 absorbs.
    const auto channel = [&](int ch, __m128 lo, __m128 hi) {
        const __m128i v = _mm_packs_epi32(_mm_add_epi32(base[ch], _mm_cvttps_epi32(_mm_mul_ps(delta[ch], lo))),
                                          _mm_add_epi32(base[ch], _mm_cvttps_epi32(_mm_mul_ps(delta[ch], hi))));
        return Clamp ? _mm_min_epi16(_mm_max_epi16(v, zero), top) : v;
    };
    const auto colours = [&] {
        const __m128 lo = tx_of(offset), hi = tx_of(_mm_add_epi32(offset, four));
        offset = _mm_add_epi32(offset, eight);
        return _mm_or_si128(_mm_or_si128(channel(0, lo, hi), _mm_slli_epi16(channel(1, lo, hi), 5)),
                            _mm_slli_epi16(channel(2, lo, hi), 10));
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), colours());
    if (i < n) {
        alignas(16) uint16_t last[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(last), colours());
        std::copy(last, last + (n - i), out + i);
    }
}
#endif

#if defined(__x86_64__)
// The same row eight pixels to a vector: one division gives the eight pixels'
// t, each channel's product, truncation and sum in 32-bit lanes, the three
// channels joined before the one pack to 16 bits (no joined colour passes
// 0x7FFF, so the pack saturates none; with Clamp each channel is held to 0..31
// first, as the 16-bit clamp of the SSE2 path holds its saturated lanes).
// Lambdas take no target attribute, so the terms and the step are a struct's.
struct GouraudTermsAvx2 {
    __m256 width, delta[3];
    __m256i base[3], offset;

    [[gnu::target("avx2")]] GouraudTermsAvx2(const GouraudSpan &g, int from)
        : width(_mm256_set1_ps(g.width)),
          delta{_mm256_set1_ps(g.delta[0]), _mm256_set1_ps(g.delta[1]), _mm256_set1_ps(g.delta[2])},
          base{_mm256_set1_epi32(g.base[0]), _mm256_set1_epi32(g.base[1]), _mm256_set1_epi32(g.base[2])},
          offset(_mm256_add_epi32(_mm256_set1_epi32(from), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))) {}

    // The next eight pixels' colours.
    template <bool Clamp>
    [[gnu::target("avx2"), gnu::always_inline]] inline __m128i colours() {
        const __m256 tx = _mm256_div_ps(_mm256_cvtepi32_ps(offset), width);
        offset = _mm256_add_epi32(offset, _mm256_set1_epi32(8));
        const __m256i c =
            _mm256_or_si256(_mm256_or_si256(channel<Clamp>(0, tx), _mm256_slli_epi32(channel<Clamp>(1, tx), 5)),
                            _mm256_slli_epi32(channel<Clamp>(2, tx), 10));
        return _mm_packs_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
    }
    template <bool Clamp>
    [[gnu::target("avx2"), gnu::always_inline]] inline __m256i channel(int ch, __m256 tx) const {
        const __m256i v = _mm256_add_epi32(base[ch], _mm256_cvttps_epi32(_mm256_mul_ps(delta[ch], tx)));
        return Clamp ? _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(31)) : v;
    }
};

template <bool Clamp>
[[gnu::target("avx2")]] void gouraud_fill_avx2(uint16_t *out, int from, int n, const GouraudSpan &g) {
    GouraudTermsAvx2 terms(g, from);
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), terms.colours<Clamp>());
    if (i < n) {
        alignas(16) uint16_t last[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(last), terms.colours<Clamp>());
        std::copy(last, last + (n - i), out + i);
    }
}
#endif

}  // namespace

void sw_gouraud_fill(uint16_t *out, int x, int x_end, const GouraudSpan &g) {
    if (g.delta[0] == 0 && g.delta[1] == 0 && g.delta[2] == 0) {
        // One colour across the row: every product is 0.
        sw_fill16(out, x_end - x, sw_gouraud_pixel(g, x));
        return;
    }
#if defined(__SSE2__)
    // A channel runs from base to base + its delta truncated (t stays below
    // 1, and the rounded product never passes delta), so when both ends are
    // inside 0..31, as the edges' colours always are, no clamp can bite.
    unsigned ends = 0;
    for (int ch = 0; ch < 3; ch++) ends |= (unsigned)g.base[ch] | (unsigned)(g.base[ch] + (int)g.delta[ch]);
    const bool inside = ends <= 31;
#if defined(__x86_64__)
    if (g_sw_avx2) {
        if (inside)
            gouraud_fill_avx2<false>(out, x - g.xl, x_end - x, g);
        else
            gouraud_fill_avx2<true>(out, x - g.xl, x_end - x, g);
        return;
    }
#endif
    if (inside)
        gouraud_fill_eights<false>(out, x - g.xl, x_end - x, g);
    else
        gouraud_fill_eights<true>(out, x - g.xl, x_end - x, g);
#else
    for (int i = 0; x + i < x_end; i++) out[i] = sw_gouraud_pixel(g, x + i);
#endif
}
