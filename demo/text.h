/* Text in a small font uploaded to VRAM: 6x8 sprites, or textured polygons
   for large letters riding a wave. */
#pragma once
#include <stdint.h>

/* Uploads the font file's texels and colour table (word-aligned). */
void text_init(const uint8_t *font_file);
/* Letters A-Z, digits and ": . ! - x /", in ASCII or as their full-width
   Shift-JIS forms, and the font's hiragana; others leave a gap. Each
   character takes one 6-pixel cell. */
void text_draw(uint32_t z, int x, int y, const char *s, uint32_t colour);
/* The characters of s as text_draw counts them (a two-byte code is one). */
int text_length(const char *s);
/* `scale` times larger, each letter raised by wave[i] pixels and leaning with it. */
void text_draw_wave(uint32_t z, int x, int y, const char *s, int scale, const int8_t *wave, uint32_t colour);
/* Decimal digits of value into out (at least 11 bytes). */
void text_number(char *out, uint32_t value);
