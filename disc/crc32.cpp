#include "disc/crc32.h"

#include <array>
#include <cstring>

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

}  // namespace

uint32_t crc32_update(uint32_t crc, const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    const auto &t = s_table8;
    for (; size >= 8; size -= 8, p += 8) {
        uint32_t lo = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        crc ^= lo;
        crc = t[7][crc & 0xFF] ^ t[6][(crc >> 8) & 0xFF] ^ t[5][(crc >> 16) & 0xFF] ^ t[4][crc >> 24] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; size > 0; size--, p++) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
    return crc;
}

uint32_t crc32_compute(const void *data, size_t size) {
    return ~crc32_update(0xFFFFFFFFu, data, size);
}
