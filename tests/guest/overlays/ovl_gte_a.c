/* The first overlay the overlay_gte program loads from its disc: a loop over
   a word array that calls a helper with multiply and divide, stores its
   results back, and takes the winding of three screen points on the GTE
   (NCLIP). v0 = the mixed sum plus the winding. */
#include "ovl_gte_common.h"

static uint32_t mix(uint32_t acc, uint32_t word);

OVL_ENTRY uint32_t ovl_entry(uint32_t *words, uint32_t count, uint32_t seed) {
    uint32_t acc = seed;
    for (uint32_t i = 0; i < count; ++i) {
        acc = mix(acc, words[i]);
        words[i] = acc ^ i;
    }
    const uint32_t x = acc & 0xFF, y = (acc >> 8) & 0xFF;
    OVL_MTC2(12, (y << 16) | x);
    OVL_MTC2(13, ((y + 40) << 16) | (x + 3));
    OVL_MTC2(14, ((y + 7) << 16) | (x + 50));
    OVL_COP2(0x1400006); /* NCLIP */
    int32_t winding;
    OVL_MFC2(24, winding);
    return acc + (uint32_t)winding;
}

OVL_HELPER static uint32_t mix(uint32_t acc, uint32_t word) {
    const uint32_t product = acc * (word | 1);
    const uint32_t quotient = acc / ((word & 0xFF) + 1);
    const int32_t rest = (int32_t)acc % (int32_t)((word & 0x7) + 2);
    return product + quotient - (uint32_t)rest;
}
