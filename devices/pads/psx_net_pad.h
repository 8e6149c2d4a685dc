#pragma once
// One pad's input as netplay exchanges it.
#include <cstdint>

struct PsxNetPad {
    uint16_t buttons;        // active-low; 0xFFFF: nothing pressed
    uint8_t lx, ly, rx, ry;  // stick axes; 128: centre
    uint8_t analog;
    uint8_t valid;
};
static_assert(sizeof(PsxNetPad) == 8, "PsxNetPad is exchanged as 8 bytes");

// Nothing pressed, sticks centred, analog, valid.
constexpr PsxNetPad kPsxNetPadNeutral{0xFFFF, 128, 128, 128, 128, 1, 1};
