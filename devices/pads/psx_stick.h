#pragma once
// Host stick position to DualShock stick bytes.
#include <cstdint>

// Converts one host stick (signed 16-bit axes) to the pad's stick bytes (0x80
// centre). The deadzone is radial; past it the magnitude is rescaled from
// [deadzone, 32767] onto [anti_deadzone, 32767] with the direction kept.
// Returns out_y.
uint8_t psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t *out_x, uint8_t *out_y);
