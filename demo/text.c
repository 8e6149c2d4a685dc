#include "text.h"

#include "gfx.h"
#include "ot.h"

/* The font lives in VRAM right of the two screen buffers, as a 4-bit texture
   of 8x8 cells, 16 cells a row; its colour table sits below it. */
#define FONT_X 640
#define FONT_Y 0
#define FONT_W_TEXELS 128
#define FONT_ROWS 3
#define CLUT_X 640
#define CLUT_Y 32
#define TPAGE ((FONT_X / 64) | ((FONT_Y / 256) << 4)) /* 4-bit colour */
#define CLUT ((CLUT_Y << 6) | (CLUT_X / 16))

/* 5x7 glyphs, one byte a row, bit 4 the leftmost pixel. */
static const char s_font_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:.!-x/";
static const uint8_t s_font_rows[42][7] = {
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, /* A */
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, /* B */
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, /* C */
    {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}, /* D */
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, /* E */
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, /* F */
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, /* G */
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, /* H */
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, /* I */
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, /* J */
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, /* K */
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, /* L */
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, /* M */
    {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}, /* N */
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, /* O */
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, /* P */
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, /* Q */
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, /* R */
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, /* S */
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, /* T */
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, /* U */
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, /* V */
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, /* W */
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, /* X */
    {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}, /* Y */
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, /* Z */
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, /* 0 */
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}, /* 1 */
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, /* 2 */
    {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}, /* 3 */
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, /* 4 */
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}, /* 5 */
    {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E}, /* 6 */
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}, /* 7 */
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, /* 8 */
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E}, /* 9 */
    {0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00}, /* : */
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, /* . */
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}, /* ! */
    {0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00}, /* - */
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, /* x */
    {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}, /* / */
};

#define GLYPHS ((int)sizeof s_font_rows / 7)

static int glyph_index(char c) {
    for (int i = 0; i < GLYPHS; ++i)
        if (s_font_chars[i] == c) return i;
    return -1;
}

static int font_bit(int glyph, int x, int y) {
    if (x < 0 || x >= 5 || y < 0 || y >= 7) return 0;
    return (s_font_rows[glyph][y] >> (4 - x)) & 1;
}

int text_glyph_bit(char c, int x, int y) {
    int g = glyph_index(c);
    return g >= 0 && font_bit(g, x, y);
}

/* Texel of a cell: 1 the glyph, 2 its shadow one pixel down-right, 0 clear. */
static uint32_t texel(int u, int v) {
    int glyph = (v / 8) * 16 + u / 8;
    if (glyph >= GLYPHS) return 0;
    int x = u % 8, y = v % 8;
    if (font_bit(glyph, x, y)) return 1;
    return font_bit(glyph, x - 1, y - 1) ? 2 : 0;
}

/* Eight 4-bit texels per word, row by row. */
static uint32_t s_font_words[FONT_W_TEXELS * FONT_ROWS * 8 / 8];

static uint32_t font_word(int index) {
    int u = (index * 8) % FONT_W_TEXELS, v = (index * 8) / FONT_W_TEXELS;
    uint32_t w = 0;
    for (int k = 0; k < 8; ++k) w |= texel(u + k, v) << (4 * k);
    return w;
}

/* 0 stays clear; 1 white; 2 a dark shadow (non-zero, so drawn). */
static const uint16_t s_clut[16] __attribute__((aligned(4))) = {0x0000, 0x7FFF, 0x0842};

void text_init(void) {
    for (uint32_t i = 0; i < sizeof s_font_words / 4; ++i) s_font_words[i] = font_word((int)i);
    gfx_upload(FONT_X, FONT_Y, FONT_W_TEXELS / 4, FONT_ROWS * 8, s_font_words);
    gfx_upload(CLUT_X, CLUT_Y, 16, 1, (const uint32_t *)s_clut);
}

/* Drawn before the glyphs linked at the same depth (later links come first). */
static void link_texture_page(uint32_t z) {
    uint32_t *p = ot_add(z, 1);
    p[0] = GFX_DRAW_MODE | TPAGE;
}

static uint32_t cell_uv(int glyph, int du, int dv) {
    return (uint32_t)((glyph % 16) * 8 + du) | ((uint32_t)((glyph / 16) * 8 + dv) << 8);
}

void text_draw(uint32_t z, int x, int y, const char *s, uint32_t colour) {
    for (; *s; ++s, x += 6) {
        int g = glyph_index(*s);
        if (g < 0) continue;
        uint32_t *p = ot_add(z, 4);
        p[0] = 0x64000000u | colour; /* textured sprite, tinted */
        p[1] = gfx_xy(x, y);
        p[2] = ((uint32_t)CLUT << 16) | cell_uv(g, 0, 0);
        p[3] = gfx_xy(6, 8);
    }
    link_texture_page(z);
}

void text_draw_wave(uint32_t z, int x, int y, const char *s, int scale, const int8_t *wave, uint32_t colour) {
    for (int i = 0; *s; ++s, ++i, x += 6 * scale) {
        int g = glyph_index(*s);
        if (g < 0) continue;
        int top = y + wave[i], w = 6 * scale, h = 8 * scale, lean = wave[i] / 2;
        uint32_t *p = ot_add(z, 9);
        p[0] = 0x2C000000u | colour; /* textured four-point polygon, tinted */
        p[1] = gfx_xy(x + lean, top);
        p[2] = ((uint32_t)CLUT << 16) | cell_uv(g, 0, 0);
        p[3] = gfx_xy(x + w + lean, top);
        p[4] = ((uint32_t)TPAGE << 16) | cell_uv(g, 6, 0);
        p[5] = gfx_xy(x - lean, top + h);
        p[6] = cell_uv(g, 0, 8);
        p[7] = gfx_xy(x + w - lean, top + h);
        p[8] = cell_uv(g, 6, 8);
    }
}

void text_number(char *out, uint32_t value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) *out++ = digits[--n];
    *out = 0;
}
