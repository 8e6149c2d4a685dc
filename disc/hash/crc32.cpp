#include "disc/hash/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PSX_CRC32_FOLDING 1
#endif

namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 is the classic byte table; table k advances table k-1 by one more zero
// byte, so eight bytes fold into the register per step (slicing-by-8). Built at
// compile time so that no thread ever sees a half-filled table.
constexpr CrcTables make_tables() {
    CrcTables t{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; bit++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][n] = c;
    }
    for (int k = 1; k < 8; k++)
        for (int n = 0; n < 256; n++) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr CrcTables s_table8 = make_tables();

#ifdef PSX_CRC32_FOLDING
// Carry-less multiplication folds 64-byte blocks into four 128-bit lanes, then
// the lanes into one; the remaining 16 bytes go through the table with the
// register at 0 (the fold keeps the message's remainder, the table finishes
// it). Fold constants: x^(512+32), x^(512-32), x^(128+32) and x^(128-32)
// modulo the polynomial, bit-reflected and shifted left by one.
constexpr uint64_t kFold512Lo = 0x154442BD4ull, kFold512Hi = 0x1C6E41596ull;
constexpr uint64_t kFold128Lo = 0x1751997D0ull, kFold128Hi = 0x0CCAA009Eull;

[[gnu::target("pclmul,sse2")]] inline __m128i fold(__m128i acc, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

inline __m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// The register after the largest multiple of 16 bytes (at least 64) of data;
// *consumed receives how many bytes that was.
[[gnu::target("pclmul,sse2")]] uint32_t update_folding(uint32_t crc, const uint8_t *p, size_t size, size_t *consumed) {
    const size_t n = size & ~size_t(15);
    const __m128i k512 = _mm_set_epi64x(int64_t(kFold512Hi), int64_t(kFold512Lo));
    const __m128i k128 = _mm_set_epi64x(int64_t(kFold128Hi), int64_t(kFold128Lo));
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    size_t at = 64;
    for (; at + 64 <= n; at += 64) {
        x0 = fold(x0, k512, load(p + at));
        x1 = fold(x1, k512, load(p + at + 16));
        x2 = fold(x2, k512, load(p + at + 32));
        x3 = fold(x3, k512, load(p + at + 48));
    }
    __m128i x = fold(x0, k128, x1);
    x = fold(x, k128, x2);
    x = fold(x, k128, x3);
    for (; at < n; at += 16) x = fold(x, k128, load(p + at));
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), x);
    *consumed = n;
    return crc32_update_portable(0, last, sizeof last);
}

bool folding_supported() {
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return yes;
}
#endif

}  // namespace

uint32_t crc32_update_portable(uint32_t crc, const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    const auto &t = s_table8;
    for (; size >= 8; size -= 8, p += 8) {
        uint32_t lo = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        crc ^= lo;
        crc = t[7][crc & 0xFF] ^ t[6][(crc >> 8) & 0xFF] ^ t[5][(crc >> 16) & 0xFF] ^ t[4][crc >> 24] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; size > 0; size--, p++) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
    return crc;
}

uint32_t crc32_update(uint32_t crc, const void *data, size_t size) {
#ifdef PSX_CRC32_FOLDING
    if (size >= 64 && folding_supported()) {
        const auto *p = static_cast<const uint8_t *>(data);
        size_t consumed = 0;
        crc = update_folding(crc, p, size, &consumed);
        return crc32_update_portable(crc, p + consumed, size - consumed);
    }
#endif
    return crc32_update_portable(crc, data, size);
}

uint32_t crc32_compute(const void *data, size_t size) { return ~crc32_update(0xFFFFFFFFu, data, size); }
