#pragma once
// A 128 x 96 thumbnail of the displayed picture (0xAARRGGBB, alpha forced
// on), for savestate slots and rewind snapshots.
#include <cstdint>

constexpr int kStateThumbWidth = 128;
constexpr int kStateThumbHeight = 96;

// Nearest sample of the display area (320 x 240 when the GPU reports none);
// every pixel is `disabled_pixel` while the display is off.
void state_thumb_capture(uint32_t *pixels, uint32_t disabled_pixel);
