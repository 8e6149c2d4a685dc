#pragma once
// One seat's input for one simulation tick, as the rollback engine keeps,
// seals and exchanges it. Plain 12-byte record.
#include <cstdint>

struct KytInputRow {
    uint32_t tick;
    uint16_t buttons;  // active-low; 0xFFFF: nothing pressed
    int8_t stick_x;    // left stick pad byte minus 128; 0: centre
    int8_t stick_y;
    uint8_t predicted;  // 1 when invented rather than received
    uint8_t valid;
    uint8_t analog;
    uint8_t spare;
};
static_assert(sizeof(KytInputRow) == 12, "KytInputRow is a 12-byte record");

// Tick rings of the rollback engine hold 128 ticks: tick t lives at t mod 128.
constexpr uint32_t kKytTickRing = 128;
