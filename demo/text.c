#include "text.h"

#include "assets/asset_format.h"
#include "gfx.h"
#include "ot.h"

/* The font (read from the disc) lives in VRAM right of the two screen
   buffers, as a 4-bit texture of 8x8 cells, 16 cells a row; its colour table
   sits below it. */
#define FONT_X 640
#define FONT_Y 0
#define CLUT_X 640
#define CLUT_Y 32
#define TPAGE ((FONT_X / 64) | ((FONT_Y / 256) << 4)) /* 4-bit colour */
#define CLUT ((CLUT_Y << 6) | (CLUT_X / 16))

static int glyph_index(char c) {
    static const char chars[] = DEMO_FONT_CHARS;
    for (int i = 0; chars[i]; ++i)
        if (chars[i] == c) return i;
    return -1;
}

void text_init(const uint8_t *font_file) {
    gfx_upload(FONT_X, FONT_Y, DEMO_FONT_W_TEXELS / 4, DEMO_FONT_ROWS * 8, (const uint32_t *)font_file);
    gfx_upload(CLUT_X, CLUT_Y, DEMO_FONT_CLUT_ENTRIES, 1, (const uint32_t *)(font_file + DEMO_FONT_TEXEL_BYTES));
}

/* Drawn before the glyphs linked at the same depth (later links come first). */
static void link_texture_page(uint32_t z) {
    uint32_t *p = ot_add(z, 1);
    p[0] = GFX_DRAW_MODE | TPAGE;
}

static uint32_t cell_uv(int glyph, int du, int dv) {
    return (uint32_t)((glyph % 16) * 8 + du) | ((uint32_t)((glyph / 16) * 8 + dv) << 8);
}

/* The ASCII character a full-width Shift-JIS code stands for (the forms a
   translation table's text is written in), 0 for none. */
static char full_width_ascii(uint32_t code) {
    static const struct {
        uint16_t code;
        char c;
    } punctuation[] = {{0x8146, ':'}, {0x8144, '.'}, {0x8149, '!'}, {0x817C, '-'}, {0x815E, '/'}};
    if (code >= 0x824F && code <= 0x8258) return (char)('0' + (code - 0x824F));
    if (code >= 0x8260 && code <= 0x8279) return (char)('A' + (code - 0x8260));
    if (code >= 0x8281 && code <= 0x829A) return (char)('a' + (code - 0x8281));
    for (uint32_t i = 0; i < sizeof punctuation / sizeof punctuation[0]; ++i)
        if (punctuation[i].code == code) return punctuation[i].c;
    return 0;
}

/* The font cell of the two-byte Shift-JIS code, or -1. */
static int wide_glyph_index(uint32_t code) {
    static const uint16_t kana[DEMO_FONT_KANA_COUNT] = DEMO_FONT_KANA;
    for (int i = 0; i < DEMO_FONT_KANA_COUNT; ++i)
        if (kana[i] == code) return (int)sizeof DEMO_FONT_CHARS - 1 + i;
    const char c = full_width_ascii(code);
    return c ? glyph_index(c) : -1;
}

static int shift_jis_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

int text_length(const char *s) {
    int n = 0;
    for (const uint8_t *p = (const uint8_t *)s; *p; ++n) p += shift_jis_lead(*p) && p[1] ? 2 : 1;
    return n;
}

void text_draw(uint32_t z, int x, int y, const char *s, uint32_t colour) {
    for (const uint8_t *c = (const uint8_t *)s; *c; x += 6) {
        int g;
        if (shift_jis_lead(*c) && c[1]) {
            g = wide_glyph_index((uint32_t)c[0] << 8 | c[1]);
            c += 2;
        } else {
            g = glyph_index((char)*c++);
        }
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
