/* Text in a small font uploaded to VRAM: 6x8 sprites, or textured polygons
   for large letters riding a wave. */
#pragma once
#include <stdint.h>

/* Uploads the font file's texels and colour table (word-aligned). */
void text_init(const uint8_t *font_file);
/* Letters A-Z, digits and ": . ! - x /"; others leave a gap. */
void text_draw(uint32_t z, int x, int y, const char *s, uint32_t colour);
/* `scale` times larger, each letter raised by wave[i] pixels and leaning with it. */
void text_draw_wave(uint32_t z, int x, int y, const char *s, int scale, const int8_t *wave, uint32_t colour);
/* Decimal digits of value into out (at least 11 bytes). */
void text_number(char *out, uint32_t value);
