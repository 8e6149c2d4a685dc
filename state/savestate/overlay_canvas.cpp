/*
 * Draws text, lines, discs and button icons into a caller's pixel array. The shapes are built from
 * two primitives, canvas_put and canvas_fill, which do the clipping, so the others can pass
 * coordinates outside the picture. Pixels are overwritten and never blended, so later drawing
 * covers earlier drawing.
 */
#include "state/savestate/overlay_canvas.h"

#include <algorithm>
#include <cstdlib>

#include "platform/osd_font.h"

void canvas_put(const OverlayCanvas &c, int x, int y, uint32_t colour) {
    if (x >= 0 && y >= 0 && x < c.w && y < c.h) c.px[size_t(y) * c.w + x] = colour;
}

void canvas_fill(const OverlayCanvas &c, int x0, int y0, int x1, int y1, uint32_t colour) {
    // The corners are clamped before the loops, so a rectangle wholly outside, or one with x0 >
    // x1, runs no iterations.
    for (int y = std::max(y0, 0); y <= std::min(y1, c.h - 1); y++)
        for (int x = std::max(x0, 0); x <= std::min(x1, c.w - 1); x++) c.px[size_t(y) * c.w + x] = colour;
}

void canvas_border(const OverlayCanvas &c, int x0, int y0, int x1, int y1, uint32_t colour) {
    canvas_fill(c, x0, y0, x1, y0, colour);
    canvas_fill(c, x0, y1, x1, y1, colour);
    canvas_fill(c, x0, y0, x0, y1, colour);
    canvas_fill(c, x1, y0, x1, y1, colour);
}

// Keeps the glyph lookup within 0x20..0x5A: 'a' becomes 'A', while '[' (0x5B) and bytes from 0x80
// up become '?'.
static unsigned char overlay_char(unsigned char ch) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<unsigned char>(ch - 'a' + 'A');
    return ch >= 0x20 && ch <= 0x5A ? ch : '?';
}

void canvas_text(const OverlayCanvas &c, int x, int y, const char *s, uint32_t colour, int scale) {
    for (; *s; s++, x += 8 * scale) {
        const uint8_t *glyph = osd_font_glyph(overlay_char(static_cast<unsigned char>(*s)));
        // Bit 0 of a glyph row is its leftmost pixel. At scale 2 each set bit becomes a 2 x 2
        // block and each character advances 16 pixels.
        for (int row = 0; row < 8; row++)
            for (int col = 0; col < 8; col++)
                if (glyph[row] >> col & 1)
                    canvas_fill(c, x + col * scale, y + row * scale, x + col * scale + scale - 1,
                                y + row * scale + scale - 1, colour);
    }
}

void canvas_stroke(const OverlayCanvas &c, int x0, int y0, int x1, int y1, uint32_t colour) {
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; i++) {
        // Stepping along the longer axis leaves no gaps. From (4, 1) to (14, 12) there are 11
        // steps, and step 5 lands on (8, 6). Equal end points give steps 0, which must not be
        // divided by.
        const int x = steps ? x0 + (x1 - x0) * i / steps : x0, y = steps ? y0 + (y1 - y0) * i / steps : y0;
        canvas_fill(c, x - 1, y - 1, x + 1, y + 1, colour);
    }
}

void canvas_disc(const OverlayCanvas &c, int cx, int cy, int r, uint32_t colour) {
    for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++)
            if (dx * dx + dy * dy <= r * r) canvas_put(c, cx + dx, cy + dy, colour);
}

// Two bars of 5 x 15 and 15 x 5 pixels, both centred on (x + 9, top + 7), form a plus.
void canvas_icon_pad(const OverlayCanvas &c, int x, int top, uint32_t colour) {
    canvas_fill(c, x + 7, top, x + 11, top + 14, colour);
    canvas_fill(c, x + 2, top + 5, x + 16, top + 9, colour);
}

void canvas_icon_cross(const OverlayCanvas &c, int x, int top, uint32_t colour) {
    canvas_stroke(c, x + 4, top + 1, x + 14, top + 12, colour);
    canvas_stroke(c, x + 14, top + 1, x + 4, top + 12, colour);
}

void canvas_icon_square(const OverlayCanvas &c, int x, int top, uint32_t colour) {
    canvas_border(c, x + 3, top + 1, x + 15, top + 13, colour);
    canvas_border(c, x + 4, top + 2, x + 14, top + 12, colour);
}

// The hole is painted over the disc, so it must come second and have the colour of the background
// behind the icon.
void canvas_icon_circle(const OverlayCanvas &c, int x, int top, uint32_t colour, uint32_t hole) {
    canvas_disc(c, x + 9, top + 7, 8, colour);
    canvas_disc(c, x + 9, top + 7, 5, hole);
}
