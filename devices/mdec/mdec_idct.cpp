// MDEC IDCT and colour conversion. The general forms follow the arithmetic
// value by value (32-bit sums that wrap like the vector multiply-add); the fast
// forms do the same with SSE2 and are held to it by the start-up self-test.
#include "devices/mdec/mdec_idct.h"

#include <emmintrin.h>

#include <cstring>

// Turns an 8x8 coefficient block into signed pixel bytes, and Y, Cr and Cb samples into RGB bytes.
// The IDCT is the same row-by-matrix dot product run twice: the first pass rounds to a 16-bit
// intermediate held transposed, the second runs over that intermediate and wraps and limits each
// sum to a byte. The fast IDCT sends DC-only blocks to a direct formula and the others through
// SSE2 pairs. Apart from the two function pointers nothing is kept between calls. A change to
// rounding, wrapping or limits in one form has to be made in its counterpart too.
MdecIdctFn g_mdec_idct = mdec_idct_fast;
MdecRgbRowFn g_mdec_rgb24_row = mdec_rgb24_row_fast;

namespace {

// Signed 9-bit wrap, then the limit to -128..127.
int wrap9_limit(int32_t x) {
    // The left shift keeps the low nine bits and the arithmetic shift back spreads bit 8 as the
    // sign. The wrap comes before the limit, so 200 gives 127, but 300 first becomes -212 and
    // gives -128.
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(x) << 23) >> 23;
    return v < -128 ? -128 : v > 127 ? 127 : v;
}

bool row_is_zero(const int16_t *row) {
    for (int j = 0; j < 8; ++j)
        if (row[j]) return false;
    return true;
}

// 32-bit dot product with wrap-around, as the vector multiply-add sums.
int32_t dot8(const int16_t *a, const int16_t *b) {
    // Eight products of up to 2^30 can exceed 32 bits; unsigned addition makes that wrap defined,
    // where signed overflow would not be.
    uint32_t sum = 0;
    for (int j = 0; j < 8; ++j) sum += static_cast<uint32_t>(static_cast<int32_t>(a[j]) * b[j]);
    return static_cast<int32_t>(sum);
}

// Divides by 2^15 with rounding: 0x3FFF gives 0 and 0x4000 gives 1. Doubling in 32 bits drops the
// top bit of the sum, so the shifted result fits int16_t whatever the sum was.
int16_t pass1_value(int32_t sum) {
    return static_cast<int16_t>(static_cast<int32_t>(static_cast<uint32_t>(sum) * 2u + 0x8000u) >> 16);
}

// Also divides by 2^15, but without the doubling, so up to 17 bits reach the 9-bit wrap. A zero
// sum rounds to 0 here and in pass1_value, which is why both IDCT forms may skip all-zero rows
// without changing the result.
int8_t pass2_value(int32_t sum) {
    return static_cast<int8_t>(wrap9_limit(static_cast<int32_t>(static_cast<uint32_t>(sum) + 0x4000u) >> 15));
}

// --- SSE2 pieces ---

// Column pairs of the scale matrix: pairs[i] interleaves S[k][2i], S[k][2i+1]
// for k = 0..3 (lo) and k = 4..7 (hi), ready for multiply-add.
struct ScalePairs {
    __m128i lo[4], hi[4];
};

// The matrix is turned on its side first so that unpacking columns 2i and 2i+1 puts two
// neighbouring factors of each row k side by side. Both passes use the same pairs, so one call per
// block is enough.
ScalePairs make_pairs(const int16_t scale[64]) {
    // st[j] holds S[k][j] over k (column j of S).
    int16_t st[8][8];
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j) st[j][k] = scale[k * 8 + j];
    ScalePairs p;
    for (int i = 0; i < 4; ++i) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(st[2 * i]));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(st[2 * i + 1]));
        p.lo[i] = _mm_unpacklo_epi16(a, b);
        p.hi[i] = _mm_unpackhi_epi16(a, b);
    }
    return p;
}

// Sums over j of row[j] * S[k][j] for k = 0..3 and 4..7 (32-bit, wrapping).
void row_dots(const int16_t *row, const ScalePairs &p, __m128i &lo, __m128i &hi) {
    lo = _mm_setzero_si128();
    hi = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        // The cast to uint16_t stops a negative row[2 * i] from sign-extending over its partner.
        // The even element must sit in the low half, because make_pairs puts S[k][2i] there.
        const uint32_t pair =
            static_cast<uint16_t>(row[2 * i]) | static_cast<uint32_t>(static_cast<uint16_t>(row[2 * i + 1])) << 16;
        const __m128i c = _mm_set1_epi32(static_cast<int32_t>(pair));
        lo = _mm_add_epi32(lo, _mm_madd_epi16(c, p.lo[i]));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(c, p.hi[i]));
    }
}

bool row_is_zero_sse(const int16_t *row) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0xFFFF;
}

// Works in place: all eight rows are loaded before the first store. Interleaving by 16, 32 and
// then 64 bits gathers element i of every row into row i.
void transpose8x8(int16_t m[8][8]) {
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m[i]));
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    const __m128i out[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4), _mm_unpacklo_epi64(b1, b5),
                            _mm_unpackhi_epi64(b1, b5), _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                            _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(m[i]), out[i]);
}

// Direct formula for a block whose only non-zero coefficient is the DC.
void idct_dc_only(int16_t dc, const int16_t scale[64], int8_t out[64]) {
    // With only coef[0] set, each intermediate row m keeps just its first element, so both dot
    // products shrink to one product with column 0 of the stored matrix. The rounding helpers are
    // those of the general form.
    for (int m = 0; m < 8; ++m) {
        const int16_t t = pass1_value(static_cast<int32_t>(dc) * scale[m * 8]);
        for (int k = 0; k < 8; ++k) out[m * 8 + k] = pass2_value(static_cast<int32_t>(t) * scale[k * 8]);
    }
}

bool only_dc(const int16_t coef[64]) {
    // _mm_set_epi16 lists the highest lane first, so the final 0 masks out coef[0]. An all-zero
    // block passes as well and decodes to zeros through the DC formula.
    __m128i any = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coef)),
                                _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
    for (int r = 1; r < 8; ++r)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + 8 * r)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace

void mdec_idct_general(const int16_t coef[64], const int16_t scale[64], int8_t out[64]) {
    // Storing the first pass transposed lets the second read its input as plain rows, so dot8
    // serves both passes.
    int16_t t[8][8];  // t[k][r]
    for (int r = 0; r < 8; ++r) {
        const bool zero = row_is_zero(coef + 8 * r);
        for (int k = 0; k < 8; ++k) t[k][r] = zero ? 0 : pass1_value(dot8(coef + 8 * r, scale + 8 * k));
    }
    for (int m = 0; m < 8; ++m) {
        const bool zero = row_is_zero(t[m]);
        for (int k = 0; k < 8; ++k) out[m * 8 + k] = zero ? 0 : pass2_value(dot8(t[m], scale + 8 * k));
    }
}

void mdec_idct_fast(const int16_t coef[64], const int16_t scale[64], int8_t out[64]) {
    if (only_dc(coef)) {
        idct_dc_only(coef[0], scale, out);
        return;
    }
    const ScalePairs pairs = make_pairs(scale);
    const __m128i round1 = _mm_set1_epi32(0x8000), round2 = _mm_set1_epi32(0x4000);
    alignas(16) int16_t u[8][8];  // u[r][k] = t[k][r]
    for (int r = 0; r < 8; ++r) {
        if (row_is_zero_sse(coef + 8 * r)) {
            _mm_store_si128(reinterpret_cast<__m128i *>(u[r]), _mm_setzero_si128());
            continue;
        }
        __m128i lo, hi;
        row_dots(coef + 8 * r, pairs, lo, hi);
        // Same steps as pass1_value: the shift by one drops the top bit, then half is added before
        // the shift by 16.
        lo = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(lo, 1), round1), 16);
        hi = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 1), round1), 16);
        _mm_store_si128(reinterpret_cast<__m128i *>(u[r]), _mm_packs_epi32(lo, hi));  // in range: exact
    }
    transpose8x8(u);  // now u[m][j] = t[m][j]
    for (int m = 0; m < 8; ++m) {
        if (row_is_zero_sse(u[m])) {
            std::memset(out + 8 * m, 0, 8);
            continue;
        }
        __m128i lo, hi;
        row_dots(u[m], pairs, lo, hi);
        lo = _mm_srai_epi32(_mm_add_epi32(lo, round2), 15);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, round2), 15);
        // 9-bit wrap, then the byte pack saturates to -128..127.
        lo = _mm_srai_epi32(_mm_slli_epi32(lo, 23), 23);
        hi = _mm_srai_epi32(_mm_slli_epi32(hi, 23), 23);
        // After the wrap the values lie in -256..255, so the 32-to-16-bit pack is exact and only
        // the byte pack limits them.
        const __m128i px = _mm_packs_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 8 * m), px);
    }
}

// The masks round the green products down to multiples of 32 and 8 before they are added: cb = cr
// = 10 gives -896 and -1832, and (-2728 + 128) >> 8 is -11. Large sums wrap before the limit: y =
// cr = 127 makes red 305, which becomes -207 and then -128.
void mdec_rgb24_pixel(int y, int cr, int cb, bool is_signed, uint8_t out[3]) {
    const int r = wrap9_limit(y + ((cr * 359 + 128) >> 8));
    const int g = wrap9_limit(y + ((((cb * -88) & ~0x1F) + ((cr * -183) & ~7) + 128) >> 8));
    const int b = wrap9_limit(y + ((cb * 454 + 128) >> 8));
    const int bias = is_signed ? 0 : 128;
    out[0] = static_cast<uint8_t>(r + bias);
    out[1] = static_cast<uint8_t>(g + bias);
    out[2] = static_cast<uint8_t>(b + bias);
}

void mdec_rgb24_row_fast(const int8_t y[8], const int8_t cr[8], const int8_t cb[8], bool is_signed, uint8_t out[24]) {
    auto widen = [](const int8_t *p) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        // Doubling each byte into a 16-bit lane and shifting right by 8 sign-extends it using SSE2
        // alone.
        return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
    };
    const __m128i vy = widen(y), vcr = widen(cr), vcb = widen(cb);
    const __m128i c128 = _mm_set1_epi16(128);
    // x*359 = x*256 + x*103 and x*454 = x*256 + x*198 keep every product in 16 bits.
    const __m128i rt =
        _mm_add_epi16(vcr, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(vcr, _mm_set1_epi16(103)), c128), 8));
    const __m128i bt =
        _mm_add_epi16(vcb, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(vcb, _mm_set1_epi16(198)), c128), 8));
    // Both masked products are multiples of 8, so the sum can be taken in eighths.
    const __m128i gcb =
        _mm_srai_epi16(_mm_and_si128(_mm_mullo_epi16(vcb, _mm_set1_epi16(-88)), _mm_set1_epi16(~0x1F)), 3);
    const __m128i gcr =
        _mm_srai_epi16(_mm_and_si128(_mm_mullo_epi16(vcr, _mm_set1_epi16(-183)), _mm_set1_epi16(~7)), 3);
    // In eighths the rounding 128 becomes 16 and the shift 8 becomes 5. Undivided, cb = cr = -128
    // would add up to 34688, beyond 16 bits; here it is 4336, giving 136 as in the general form.
    const __m128i gt = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(gcb, gcr), _mm_set1_epi16(16)), 5);
    auto finish = [&](__m128i term) {
        __m128i v = _mm_add_epi16(vy, term);
        v = _mm_srai_epi16(_mm_slli_epi16(v, 7), 7);  // 9-bit wrap
        v = _mm_packs_epi16(v, v);                    // limit to -128..127
        // Flipping the top bit equals adding 128 to a signed byte: -128 becomes 0 and 127 becomes
        // 255.
        if (!is_signed) v = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
        return v;
    };
    // Each store writes 16 bytes, though only the first eight are used; the aligned stores need
    // the alignas.
    alignas(16) uint8_t r[16], g[16], b[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(r), finish(rt));
    _mm_store_si128(reinterpret_cast<__m128i *>(g), finish(gt));
    _mm_store_si128(reinterpret_cast<__m128i *>(b), finish(bt));
    for (int i = 0; i < 8; ++i) {
        out[3 * i] = r[i];
        out[3 * i + 1] = g[i];
        out[3 * i + 2] = b[i];
    }
}
