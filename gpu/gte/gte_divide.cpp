// Newton-Raphson reciprocal division of the GTE, seeded from the byte table.
#include "gpu/gte/gte_divide.h"

uint32_t gte_unr_divide(uint16_t h, uint16_t sz3) {
    int z = __builtin_clz(static_cast<uint32_t>(sz3)) - 16;  // leading zeros as a 16-bit value
    uint64_t d = static_cast<uint64_t>(sz3) << z;
    uint64_t n = static_cast<uint64_t>(h) << z;
    uint64_t u = s_gte_div_table[((d & 0x7FFF) + 0x40) >> 7] + 0x101u;
    d = (0x2000080u - d * u) >> 8;
    d = (0x80u + d * u) >> 8;
    uint64_t q = (n * d + 0x8000u) >> 16;
    return static_cast<uint32_t>(q > 0x1FFFF ? 0x1FFFF : q);
}
