#pragma once
// What our BIOS last wrote to its TTY, read from its ring in kernel RAM.
#include <cstdint>
#include <string>

#include "bios/openbios_layout.h"
#include "tools/psxtovrel_run/guest_harness.h"

// The last `n` characters (fewer when fewer were written).
inline std::string openbios_tty_tail(uint32_t n) {
    const uint32_t count = guest_harness_word(OB_TTY_COUNT);
    std::string s;
    for (uint32_t i = count >= n ? count - n : 0; i < count; ++i) {
        const uint32_t a = OB_TTY_RING + (i & 0xFF);
        s += (char)(guest_harness_word(a & ~3u) >> (8 * (a & 3)));
    }
    return s;
}
