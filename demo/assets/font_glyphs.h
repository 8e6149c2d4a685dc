/* The demo font's 5x7 glyphs, in the order of DEMO_FONT_CHARS: the asset
   maker draws the font file from them, and the demo its error screen (which
   must not need the disc). Plain C for the host and the console alike. */
#pragma once

/* Pixel (x, y) of the glyph of c: 1 when set (0 outside it or for a
   character the font lacks). */
int font_glyph_bit(char c, int x, int y);
