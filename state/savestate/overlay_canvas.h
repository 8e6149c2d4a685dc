#pragma once
// Drawing on the overlay pictures (savestate menu, rewind panel): an ARGB
// canvas (0xAARRGGBB, rows from the top, no gap) that clips every pixel.
#include <cstdint>

struct OverlayCanvas {
    uint32_t *px;
    int w, h;
};

void canvas_put(const OverlayCanvas &c, int x, int y, uint32_t colour);
// Inclusive corners.
void canvas_fill(const OverlayCanvas &c, int x0, int y0, int x1, int y1, uint32_t colour);
void canvas_border(const OverlayCanvas &c, int x0, int y0, int x1, int y1, uint32_t colour);
// 8 x 8 glyphs of ASCII 0x20..0x5A, `scale` pixels per glyph pixel: lower case
// is drawn as capitals, any other character as '?'.
void canvas_text(const OverlayCanvas &c, int x, int y, const char *s, uint32_t colour, int scale = 1);
// A stroke about 3 pixels thick.
void canvas_stroke(const OverlayCanvas &c, int x0, int y0, int x1, int y1, uint32_t colour);
// Pixels with dx² + dy² <= r².
void canvas_disc(const OverlayCanvas &c, int cx, int cy, int r, uint32_t colour);

// Controller button icons, 15 pixels tall, their top row at `top`.
void canvas_icon_pad(const OverlayCanvas &c, int x, int top, uint32_t colour);
void canvas_icon_cross(const OverlayCanvas &c, int x, int top, uint32_t colour);
void canvas_icon_square(const OverlayCanvas &c, int x, int top, uint32_t colour);
// A ring: a disc of radius 8 with a hole of radius 5 in `hole`.
void canvas_icon_circle(const OverlayCanvas &c, int x, int top, uint32_t colour, uint32_t hole);
