/*
 * Converts a stick position to two bytes by rescaling its length and keeping its direction.
 */
#include "devices/pads/psx_stick.h"

#include <algorithm>
#include <cmath>

namespace {

uint8_t stick_byte(double v) {
    long o = std::clamp(std::lround(v), -32768L, 32767L);
    return static_cast<uint8_t>((o + 32768) >> 8);
}

}  // namespace

uint8_t psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t *out_x, uint8_t *out_y) {
    uint8_t bx = 0x80;
    uint8_t by = 0x80;
    const double d = std::max(deadzone, 0);
    const double sx = static_cast<int16_t>(x);
    const double sy = static_cast<int16_t>(y);
    const double m = std::sqrt(sx * sx + sy * sy);
    // The strict comparison excludes a zero length, and the 32766 limit keeps the divisor below
    // above zero.
    if (deadzone <= 32766 && d < m) {
        const double t = std::clamp((std::min(m, 32767.0) - d) / (32767.0 - d), 0.0, 1.0);
        const double a = std::clamp(anti_deadzone, 0, 32767);
        // With x 17767, y 0, dead zone 7767 and no anti-dead zone, t is 0.4, the scaled x is 13107
        // and the byte is 179.
        const double scale = ((32767.0 - a) * t + a) / m;
        bx = stick_byte(sx * scale);
        by = stick_byte(sy * scale);
    }
    if (out_x) *out_x = bx;
    if (out_y) *out_y = by;
    return by;
}
