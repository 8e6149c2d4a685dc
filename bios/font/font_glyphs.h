/* 5x7 glyphs of upper-case letters, digits and the punctuation of file
   names: our BIOS's error screen draws them, the demo's asset maker its font
   file and the demo its error screen (neither may need the disc). Plain C
   for the host and the console alike. */
#pragma once

/* Pixel (x, y) of the glyph of c: 1 when set (0 outside it or for a
   character the font lacks). */
int font_glyph_bit(char c, int x, int y);
