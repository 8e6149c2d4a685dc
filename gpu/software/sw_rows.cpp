// The row kernels (sw_row_kernels.h) built for SSE2 and for AVX2, and the
// choice between them.
#include "gpu/software/sw_rows.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>

namespace sw_rows_sse2 {

// Builds one set of row kernels twice, on 128-bit and on 256-bit vectors, and picks a build at run
// time by g_sw_avx2. A draw first makes its set-up objects, which fix the write rules, the page
// with its CLUT and the column stepping. Its rows then go chunk by chunk: the texel kernels fill a
// colour and an opaque buffer, and the pixel write blends and masks these into the target. Texels
// are read a chunk ahead of the writes, so the overlap test at the end has to be asked before a
// textured draw takes this path.
struct Isa {
    using W = __m128i;
    static constexpr int kLanes = 8;
    static W load(const uint16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static void store(uint16_t *p, W v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    static W set16(int v) { return _mm_set1_epi16(short(v)); }
    static W zero() { return _mm_setzero_si128(); }
    static W and_(W a, W b) { return _mm_and_si128(a, b); }
    static W or_(W a, W b) { return _mm_or_si128(a, b); }
    static W andnot(W a, W b) { return _mm_andnot_si128(a, b); }  // ~a & b
    static W add16(W a, W b) { return _mm_add_epi16(a, b); }
    static W sub16(W a, W b) { return _mm_sub_epi16(a, b); }
    // Stops at 0 instead of wrapping, which the blends use both for B - F and for finding how far
    // a sum exceeds its channel.
    static W subs_u16(W a, W b) { return _mm_subs_epu16(a, b); }
    template <int N>
    static W srli16(W a) {
        return _mm_srli_epi16(a, N);
    }
    template <int N>
    static W srai16(W a) {
        // The sign bit is copied downwards, so a shift by 15 turns bit 15 of a pixel into a mask
        // of all ones or all zeros.
        return _mm_srai_epi16(a, N);
    }
    static bool any(W a) { return _mm_movemask_epi8(a) != 0; }
    // All ones in lanes [from, to), zero elsewhere.
    static W lanes_from(int from, int to) {
        // A lane passes when from is not above its index and to is: from 5 to 8 leaves lanes 5, 6
        // and 7.
        const W k = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        return _mm_andnot_si128(_mm_cmpgt_epi16(_mm_set1_epi16(short(from)), k),
                                _mm_cmpgt_epi16(_mm_set1_epi16(short(to)), k));
    }

    // Eight 32-bit lanes as two halves.
    struct I8 {
        __m128i lo, hi;
    };
    struct F8 {
        __m128 lo, hi;
    };
    static I8 iset(int v) { return {_mm_set1_epi32(v), _mm_set1_epi32(v)}; }
    static I8 ramp() { return {_mm_setr_epi32(0, 1, 2, 3), _mm_setr_epi32(4, 5, 6, 7)}; }
    static I8 load32(const int32_t *p) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4))};
    }
    static void store32(int32_t *p, I8 v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v.lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 4), v.hi);
    }
    static I8 add32(I8 a, I8 b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
    static I8 sub32(I8 a, I8 b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
    static I8 and32(I8 a, I8 b) { return {_mm_and_si128(a.lo, b.lo), _mm_and_si128(a.hi, b.hi)}; }
    static I8 or32(I8 a, I8 b) { return {_mm_or_si128(a.lo, b.lo), _mm_or_si128(a.hi, b.hi)}; }
    static I8 xor32(I8 a, I8 b) { return {_mm_xor_si128(a.lo, b.lo), _mm_xor_si128(a.hi, b.hi)}; }
    static I8 cmpgt32(I8 a, I8 b) { return {_mm_cmpgt_epi32(a.lo, b.lo), _mm_cmpgt_epi32(a.hi, b.hi)}; }
    template <int N>
    static I8 srli32(I8 a) {
        return {_mm_srli_epi32(a.lo, N), _mm_srli_epi32(a.hi, N)};
    }
    template <int N>
    static I8 slli32(I8 a) {
        return {_mm_slli_epi32(a.lo, N), _mm_slli_epi32(a.hi, N)};
    }
    static F8 fset(float v) { return {_mm_set1_ps(v), _mm_set1_ps(v)}; }
    static F8 to_float(I8 a) { return {_mm_cvtepi32_ps(a.lo), _mm_cvtepi32_ps(a.hi)}; }
    static F8 fadd(F8 a, F8 b) { return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
    static F8 fmul(F8 a, F8 b) { return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)}; }
    static F8 fdiv(F8 a, F8 b) { return {_mm_div_ps(a.lo, b.lo), _mm_div_ps(a.hi, b.hi)}; }
    static I8 trunc(F8 a) { return {_mm_cvttps_epi32(a.lo), _mm_cvttps_epi32(a.hi)}; }
    // Values beyond 16 bits saturate instead of losing their high bits, so a large shade stays
    // large for the clamp that follows.
    static __m128i pack_s16(I8 a) { return _mm_packs_epi32(a.lo, a.hi); }

    // The VRAM word of each texel found with vector steps, the words and the
    // CLUT entries read one at a time (SSE2 has no gather).
    template <int Depth>
    static __m128i texels(const TexelSource &src, I8 u, I8 v) {
        const TexelPage &p = src.page;
        // A VRAM word holds four 4-bit texels, two 8-bit texels or one 16-bit texel.
        const I8 word_u = Depth == 0 ? srli32<2>(u) : Depth == 1 ? srli32<1>(u) : u;
        // The column wraps at 1024 before it is joined, so it stays below the row bits and OR
        // serves as addition. With col 960 and u 200, an 8-bit page reads column 960 + 100 = 1060,
        // which wraps to 36.
        const I8 at = or32(slli32<10>(add32(v, iset(p.page_y))), and32(add32(word_u, iset(p.col)), iset(1023)));
        alignas(16) int32_t at8[8], u8[8];
        alignas(16) uint16_t t[8];
        store32(at8, at);
        store32(u8, u);
        const uint16_t *vram = g_vram;
        for (int k = 0; k < 8; k++) {
            const uint16_t word = vram[at8[k]];
            // The lowest bits hold the leftmost texel: u = 6 in a 4-bit page is texel 2 of its
            // word, bits 8 to 11. The CLUT index wraps within its row of 1024 entries.
            if (Depth == 0)
                t[k] = p.clut[(p.clut_x + ((word >> (4 * (u8[k] & 3))) & 15)) & 1023];
            else if (Depth == 1)
                t[k] = p.clut[(p.clut_x + ((word >> (8 * (u8[k] & 1))) & 255)) & 1023];
            else
                t[k] = word;
        }
        return _mm_load_si128(reinterpret_cast<const __m128i *>(t));
    }
};

#include "gpu/software/sw_row_kernels.h"

}  // namespace sw_rows_sse2

// The AVX2 kernels: GCC takes the target for the whole region; clang knows no
// GCC target pragma and takes it as an attribute of every function there.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace sw_rows_avx2 {

// The same operation names as the SSE2 struct, since the kernels are written against them. The
// pixel write takes 16 lanes here, while texels still come eight at a time.
struct Isa {
    using W = __m256i;
    static constexpr int kLanes = 16;
    static W load(const uint16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static void store(uint16_t *p, W v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
    static W set16(int v) { return _mm256_set1_epi16(short(v)); }
    static W zero() { return _mm256_setzero_si256(); }
    static W and_(W a, W b) { return _mm256_and_si256(a, b); }
    static W or_(W a, W b) { return _mm256_or_si256(a, b); }
    static W andnot(W a, W b) { return _mm256_andnot_si256(a, b); }
    static W add16(W a, W b) { return _mm256_add_epi16(a, b); }
    static W sub16(W a, W b) { return _mm256_sub_epi16(a, b); }
    static W subs_u16(W a, W b) { return _mm256_subs_epu16(a, b); }
    template <int N>
    static W srli16(W a) {
        return _mm256_srli_epi16(a, N);
    }
    template <int N>
    static W srai16(W a) {
        return _mm256_srai_epi16(a, N);
    }
    // testz gives 1 when all bits are zero, so its negation tells whether a lane was written.
    static bool any(W a) { return !_mm256_testz_si256(a, a); }
    static W lanes_from(int from, int to) {
        const W k = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        return _mm256_andnot_si256(_mm256_cmpgt_epi16(_mm256_set1_epi16(short(from)), k),
                                   _mm256_cmpgt_epi16(_mm256_set1_epi16(short(to)), k));
    }

    using I8 = __m256i;
    using F8 = __m256;
    static I8 iset(int v) { return _mm256_set1_epi32(v); }
    static I8 ramp() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    static I8 load32(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static void store32(int32_t *p, I8 v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
    static I8 add32(I8 a, I8 b) { return _mm256_add_epi32(a, b); }
    static I8 sub32(I8 a, I8 b) { return _mm256_sub_epi32(a, b); }
    static I8 and32(I8 a, I8 b) { return _mm256_and_si256(a, b); }
    static I8 or32(I8 a, I8 b) { return _mm256_or_si256(a, b); }
    static I8 xor32(I8 a, I8 b) { return _mm256_xor_si256(a, b); }
    static I8 cmpgt32(I8 a, I8 b) { return _mm256_cmpgt_epi32(a, b); }
    static F8 fset(float v) { return _mm256_set1_ps(v); }
    static F8 to_float(I8 a) { return _mm256_cvtepi32_ps(a); }
    static F8 fadd(F8 a, F8 b) { return _mm256_add_ps(a, b); }
    static F8 fmul(F8 a, F8 b) { return _mm256_mul_ps(a, b); }
    static F8 fdiv(F8 a, F8 b) { return _mm256_div_ps(a, b); }
    static I8 trunc(F8 a) { return _mm256_cvttps_epi32(a); }
    // A 256-bit pack works within each 128-bit half and would leave the lanes out of order, so the
    // two halves are packed as separate 128-bit operands.
    static __m128i pack_s16(I8 a) { return _mm_packs_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)); }

    // Gathered: each texel's VRAM word as half of the aligned pair of words
    // holding it (never a word past VRAM's end), a 4-bit page's CLUT from the
    // source's copy, an 8-bit page's from its VRAM row likewise in pairs.
    template <int Depth>
    static __m128i texels(const TexelSource &src, I8 u, I8 v) {
        const TexelPage &p = src.page;
        const __m256i row = _mm256_add_epi32(v, _mm256_set1_epi32(p.page_y));  // at most 511
        const __m256i col = _mm256_set1_epi32(p.col);
        __m256i word;  // the texel's VRAM column (4-bit pages never pass column 1023)
        if (Depth == 0)
            word = _mm256_add_epi32(_mm256_srli_epi32(u, 2), col);
        else
            word = _mm256_and_si256(_mm256_add_epi32(Depth == 1 ? _mm256_srli_epi32(u, 1) : u, col),
                                    _mm256_set1_epi32(1023));
        const __m256i at = _mm256_or_si256(_mm256_slli_epi32(row, 10), word);
        const __m256i one = _mm256_set1_epi32(1);
        // Halving the index gives the pair and the scale of 4 its byte offset: word 7 is the upper
        // half of pair 3, which holds words 6 and 7.
        const __m256i pair = _mm256_i32gather_epi32(reinterpret_cast<const int *>(g_vram), _mm256_srli_epi32(at, 1), 4);
        // The shift is built from separate bits, so OR adds them: 16 for an odd word, then the
        // texel's place inside the word. For u = 6 in a 4-bit page with an odd word that is 16 + 8
        // = 24.
        __m256i shift = _mm256_slli_epi32(_mm256_and_si256(word, one), 4);
        if (Depth == 0) shift = _mm256_or_si256(shift, _mm256_slli_epi32(_mm256_and_si256(u, _mm256_set1_epi32(3)), 2));
        if (Depth == 1) shift = _mm256_or_si256(shift, _mm256_slli_epi32(_mm256_and_si256(u, one), 3));
        __m256i value = _mm256_srlv_epi32(pair, shift);
        if (Depth == 0) {
            value = _mm256_and_si256(value, _mm256_set1_epi32(15));
            // The aligned loads need clut16 on a 32-byte boundary. The permute looks at the low
            // three bits of an index only, so both halves are looked up and the blend takes the
            // upper one for indices above 7: index 11 gets entry 3 of hi.
            const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i *>(src.clut16));
            const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i *>(src.clut16 + 8));
            value = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, value), _mm256_permutevar8x32_epi32(hi, value),
                                       _mm256_cmpgt_epi32(value, _mm256_set1_epi32(7)));
        } else if (Depth == 1) {
            // The entry wraps at 1024 before it is split into pair and half, so the gather stays
            // inside the CLUT's row.
            const __m256i entry = _mm256_and_si256(
                _mm256_add_epi32(_mm256_and_si256(value, _mm256_set1_epi32(255)), _mm256_set1_epi32(p.clut_x)),
                _mm256_set1_epi32(1023));
            const __m256i entries =
                _mm256_i32gather_epi32(reinterpret_cast<const int *>(p.clut), _mm256_srli_epi32(entry, 1), 4);
            value = _mm256_and_si256(_mm256_srlv_epi32(entries, _mm256_slli_epi32(_mm256_and_si256(entry, one), 4)),
                                     _mm256_set1_epi32(0xFFFF));
        } else {
            // The shift leaves the pair's other word above an even one; unmasked, it would make
            // the pack below saturate.
            value = _mm256_and_si256(value, _mm256_set1_epi32(0xFFFF));
        }
        // The unsigned pack keeps colours with bit 15 set; a signed one would clamp them to
        // 0x7FFF.
        return _mm_packus_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
    }
};

#include "gpu/software/sw_row_kernels.h"

}  // namespace sw_rows_avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Both row writers are chosen once per draw, so the loops do not test the mode for each pixel. The
// choice reads mode, which therefore has to be initialised before these two members.
PixelRules::PixelRules()
    : untextured(g_sw_avx2 ? sw_rows_avx2::write_row_fn<false>(mode) : sw_rows_sse2::write_row_fn<false>(mode)),
      textured(g_sw_avx2 ? sw_rows_avx2::write_row_fn<true>(mode) : sw_rows_sse2::write_row_fn<true>(mode)) {}

// One chunk of the colour is prepared here and reused for each chunk of each row. Plain rules fill
// the target directly and leave the buffer unused.
FlatRows::FlatRows(uint16_t colour_) : colour(colour_) {
    if (!rules.plain()) sw_fill16(colours, kSwRowChunk, colour);
}

// Draws columns x0 up to but not including x1; the caller has clipped them already. Only a row of
// VRAM itself is noted as dirty, and under the other rules only if the mask check let some pixel
// through.
void FlatRows::row(const RasterTarget &t, int y, int x0, int x1) const {
    uint16_t *out = t.pixels + y * t.width;
    bool wrote = true;
    if (rules.plain()) {
        sw_fill16(out + x0, x1 - x0, colour);
    } else {
        wrote = false;
        // The results are joined with |=, which does not short-circuit, so later chunks are still
        // written once an earlier one has reported a write.
        for (int x = x0; x < x1; x += kSwRowChunk)
            wrote |= rules.write(out + x, colours, std::min(kSwRowChunk, x1 - x));
    }
    if (wrote && t.pixels == g_vram) gpu_vram_dirty_note_span(y, x0, x1);
}

// Modulated sources may turn into raw ones here, so kernels have to be chosen by this object's
// colour, not by the argument passed in. A factor f gives (c * f) >> 4: channel 10 with factor 24
// becomes 15.
TexelSource::TexelSource(const TexelPage &page_, TexelColour colour_) : page(page_), colour(colour_), mod{16, 16, 16} {
    if (colour == TexelColour::kModulated) {
        mod[0] = g_mod_r, mod[1] = g_mod_g, mod[2] = g_mod_b;
        // Factors of 16 give every channel back unchanged.
        if (mod[0] == 16 && mod[1] == 16 && mod[2] == 16) colour = TexelColour::kRaw;
    }
    // This copy is taken once, so the AVX2 kernels do not see CLUT entries changed later in the
    // same draw. Other depths do not use it and get zeros.
    for (int k = 0; k < 16; k++) clut16[k] = page.depth == 0 ? page.clut[(page.clut_x + k) & 1023] : 0;
}

// Holds quotient and remainder for the first eight columns, and the step to the next eight. With
// du 5 and dw 3 the step is 13 remainder 1: column 1 has 1 remainder 2, and column 9 gets 14
// remainder 3, which carries to 15 remainder 0, as 45 / 3 does. Both remainders are below dw, so
// one carry is enough. dw has to be positive and du not negative; the direction is kept in sign.
RectColumns::RectColumns(int j0, int du, int dw_, int u0_, int sign_)
    : q8(8 * du / dw_), r8(8 * du % dw_), dw(dw_), u0(u0_), sign(sign_) {
    for (int k = 0; k < 8; k++) {
        q[k] = (j0 + k) * du / dw;
        rem[k] = (j0 + k) * du % dw;
    }
}

// The rect function is null for the two shaded kinds, so a rectangle has to ask for raw or
// modulated colours.
TexelRowFns sw_texel_row_fns(int depth, TexelColour colour) {
    return g_sw_avx2 ? sw_rows_avx2::texel_row_fns(depth, colour) : sw_rows_sse2::texel_row_fns(depth, colour);
}

namespace {

// Whether columns [a0, a1] meet the n columns from c on, those wrapping at 1024.
bool columns_meet(int a0, int a1, int c, int n) {
    // The last column before wrapping. For c = 960 and n = 256 it is 1215, so the range covers 960
    // to 1023 and 0 to 191, and an interval meets it by reaching 960 or by starting at 191 or
    // less.
    const int end = c + n - 1;
    if (end < 1024) return a0 <= end && c <= a1;
    return c <= a1 || a0 <= end - 1024;
}

}  // namespace

// Takes inclusive corners and compares them with the whole page and the whole CLUT, not with the
// texels actually used. It can therefore answer true for a draw that reads none of its own pixels,
// which costs speed but not correctness.
bool sw_draw_reads_own_pixels(const TexelPage &page, int x0, int y0, int x1, int y1) {
    if (x0 > x1 || y0 > y1) return false;
    // The page: 256 rows, 64, 128 or 256 columns by depth.
    const int words = page.depth == 0 ? 64 : page.depth == 1 ? 128 : 256;
    if (y0 <= page.page_y + 255 && page.page_y <= y1 && columns_meet(x0, x1, page.col, words)) return true;
    // Pages of 16-bit texels hold colours directly, so no CLUT row needs checking.
    if (page.depth > 1) return false;
    // The row is recovered from the pointer, which relies on page.clut pointing into g_vram.
    const int clut_y = int(page.clut - g_vram) / 1024;
    return y0 <= clut_y && clut_y <= y1 && columns_meet(x0, x1, page.clut_x, page.depth == 0 ? 16 : 256);
}
