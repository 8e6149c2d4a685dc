// Host stick to DualShock stick bytes: deadzone edges, diagonals, the range.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/pads/psx_stick.h"

namespace {

struct StickCase {
    int x, y, deadzone, anti;
    uint8_t ox, oy;
};

TEST(PsxStick, ConversionTable) {
    const StickCase cases[] = {
        {0, 0, 3277, 0, 0x80, 0x80},            // centre
        {3277, 0, 3277, 0, 0x80, 0x80},         // exactly on the deadzone circle: still centred
        {3278, 0, 3277, 0, 0x80, 0x80},         // just past: tiny magnitude, rounds to centre
        {2000, 2000, 3277, 0, 0x80, 0x80},      // diagonal inside the circle (|v| ~ 2828)
        {2400, 2400, 3277, 0, 0x80, 0x80},      // diagonal just past it (|v| ~ 3394): near centre
        {32767, 0, 3277, 0, 0xFF, 0x80},        // full right
        {-32768, 0, 3277, 0, 0x00, 0x80},       // full left (magnitude clipped to 32767)
        {0, -32768, 3277, 0, 0x80, 0x00},       // full up
        {0, 32767, 0, 0, 0x80, 0xFF},           // no deadzone, full down
        {16384, 0, 0, 0, 0xC0, 0x80},           // half right without deadzone
        {3278, 0, 3277, 16000, 0xBE, 0x80},     // just past the deadzone reaches the anti-deadzone
        {32767, 32767, 3277, 0, 0xDA, 0xDA},    // full diagonal keeps the direction, radius 32767
        {-32768, -32768, 3277, 0, 0x25, 0x25},  // full opposite diagonal
        {32767, 0, 32767, 0, 0x80, 0x80},       // a deadzone above 32766 disables the stick
        {32767, 0, -5, 0, 0xFF, 0x80},          // a negative deadzone counts as 0
        {0x18000, 0, 0, 0, 0x00, 0x80},         // axes are taken as signed 16-bit values
    };
    for (const StickCase &c : cases) {
        uint8_t ox = 0;
        uint8_t oy = 0;
        const uint8_t r = psx_stick_to_dualshock(c.x, c.y, c.deadzone, c.anti, &ox, &oy);
        EXPECT_EQ(ox, c.ox) << c.x << "," << c.y << " dz " << c.deadzone << " anti " << c.anti;
        EXPECT_EQ(oy, c.oy) << c.x << "," << c.y << " dz " << c.deadzone << " anti " << c.anti;
        EXPECT_EQ(r, oy);
    }
}

TEST(PsxStick, OutputIsMonotonicAlongAnAxis) {
    uint8_t last = 0x80;
    for (int x = 0; x <= 32767; x += 97) {
        uint8_t ox = 0;
        psx_stick_to_dualshock(x, 0, 3277, 0, &ox, nullptr);
        EXPECT_GE(ox, last) << x;
        last = ox;
    }
    EXPECT_EQ(last, 0xFF);
}

}  // namespace
