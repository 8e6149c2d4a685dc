#pragma once
// The runtime settings overlay's software renderer pieces: the rectangle
// filler and blender, the 5x7 font and the palettes by console id. Integer
// arithmetic only; nothing is allocated.
#include <cstdint>

#include "launcher/runtime_ui/tovrel_runtime_ui.h"

namespace runtime_ui_sw {

// Glyphs of the codes 0x20..0x5F: row r (0 top) in bits 5r..5r+4, bit 4 the
// leftmost column.
extern const uint64_t kFont5x7[64];
constexpr uint64_t kQuestionGlyph = 0x100420A2EULL;

struct Palette {
    uint32_t panel, line, row, accent, muted, text;
};
Palette palette_for(const char *console);

// The glyph drawn for byte `c` (bytes from 0x80 are skipped: callers test
// drawn_byte first).
uint64_t glyph_for(unsigned char c);
inline bool drawn_byte(unsigned char c) { return c < 0x80; }

// Fills (alpha 255) or blends (dst * (255 - a) + src * a) / 255 per channel
// into the clipped rectangle; every written pixel gets alpha 0xFF.
void rect(uint32_t *pixels, int width, int height, int stride, int x, int y, int w, int h, uint32_t rgb, int alpha);
// Draws `text` at scale `scale`, 6 * scale per glyph, stopping before a glyph
// that would pass max_x; returns the x after the last glyph.
int draw_text(uint32_t *pixels, int width, int height, int stride, int x, int y, int scale, uint32_t rgb,
              const char *text, int max_x);

}  // namespace runtime_ui_sw

extern "C" void tovrel_runtime_ui_render_argb8888(TovrelRuntimeUi *ui, uint32_t *pixels, int width, int height,
                                                  int stride);
