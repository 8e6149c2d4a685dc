#pragma once
// The on-screen display's 8x8 font: printable ASCII 0x20..0x7E. A glyph is
// 8 bytes, one per row from the top; bit 0 is the leftmost pixel.
#include <cstdint>

constexpr int OSD_FONT_FIRST = 0x20;
constexpr int OSD_FONT_LAST = 0x7E;

// The glyph of `c`; characters outside the printable range give '?'.
const uint8_t *osd_font_glyph(unsigned char c);
