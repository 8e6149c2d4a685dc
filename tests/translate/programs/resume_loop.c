/* A long loop of calls that spans several VBlanks: the resume test saves the
   CPU at a safe point inside it and resumes there through the scheduler. */
#include "psx_guest.h"

static uint32_t __attribute__((noinline)) mix(uint32_t h, uint32_t i) {
    h ^= i;
    h *= 0x01000193u;
    return h + (h >> 13);
}

int main(void) {
    uint32_t h = 0x811C9DC5u;
    for (uint32_t i = 0; i < 300000; ++i) h = mix(h, i);
    psx_guest_results[0] = h;
    return 0;
}
