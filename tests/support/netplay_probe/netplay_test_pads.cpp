#include "tests/support/netplay_probe/netplay_test_pads.h"

#include <cstdlib>

#include "devices/pads/psx_net_pad.h"

namespace {

constexpr uint32_t kTicksPerChange = 5;

// SplitMix32-style mixing of the seed and the period.
uint32_t mix(uint32_t x) {
    x += 0x9E3779B9u;
    x = (x ^ (x >> 16)) * 0x85EBCA6Bu;
    x = (x ^ (x >> 13)) * 0xC2B2AE35u;
    return x ^ (x >> 16);
}

}  // namespace

bool netplay_test_pad(uint32_t tick, PsxNetPad *out) {
    static long seed = -1;
    if (seed < 0) {
        const char *v = std::getenv("PSX_TEST_NET_PADS");
        seed = v && v[0] ? long(std::strtoul(v, nullptr, 10) & 0x7FFFFFFF) : 0x7FFFFFFFL + 1;
    }
    if (seed > 0x7FFFFFFFL) return false;
    const uint32_t r = mix(uint32_t(seed) * 0x01000193u ^ mix(tick / kTicksPerChange));
    // Two or three buttons held at a time at most (active low); a quiet
    // period now and then.
    uint16_t held = uint16_t(r & (r >> 5) & (r >> 11));
    if ((r >> 28) == 0) held = 0;
    out->buttons = uint16_t(~held);
    out->lx = uint8_t(r >> 3);
    out->ly = uint8_t(r >> 9);
    out->rx = uint8_t(r >> 15);
    out->ry = uint8_t(r >> 21);
    out->analog = 1;
    out->valid = 1;
    return true;
}
