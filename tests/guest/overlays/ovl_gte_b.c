/* The second overlay, loaded over the first at the same address: signed
   division and a byte-wise checksum through a helper, and the squares of a
   vector on the GTE (SQR). v0 = the checksum plus the three squares. */
#include "ovl_gte_common.h"

static int32_t scaled(int32_t value, int32_t divisor);
static uint32_t checksum(const uint8_t *bytes, uint32_t count);

OVL_ENTRY uint32_t ovl_entry(uint32_t *words, uint32_t count, uint32_t seed) {
    int32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        total += scaled((int32_t)(words[i] - seed), (int32_t)i - 3);
        words[i] += (uint32_t)total;
    }
    OVL_MTC2(9, total & 0x7FF);
    OVL_MTC2(10, (seed >> 3) & 0x7FF);
    OVL_MTC2(11, count);
    OVL_COP2(0x0A00428); /* SQR, sf = 1 */
    uint32_t sx, sy, sz;
    OVL_MFC2(25, sx);
    OVL_MFC2(26, sy);
    OVL_MFC2(27, sz);
    return checksum((const uint8_t *)words, count * 4) + sx + sy + sz;
}

OVL_HELPER static int32_t scaled(int32_t value, int32_t divisor) {
    if (divisor == 0) return value >> 2;
    return value / divisor + (value % divisor) * 3;
}

OVL_HELPER static uint32_t checksum(const uint8_t *bytes, uint32_t count) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum = (sum << 3) + (sum >> 29) + bytes[i];
    return sum;
}
