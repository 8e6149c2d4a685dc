/* The screen a disc that cannot start leaves on the display: a dark blue
   picture saying so in the font's block letters, with the name of what the
   boot could not find and why. Drawn straight through GP0 (no list, no
   interrupts), for good: the console cannot go on without a program. */
#include "boot_screen.h"

#include "font_glyphs.h"
#include "kernel.h"

#define GP0 (*(volatile uint32_t *)0x1F801810)
#define GP1 (*(volatile uint32_t *)0x1F801814)
#define GPUSTAT_READY_FOR_COMMAND 0x04000000u
#define READY_POLLS 100000

#define SCREEN_W 320
#define SCREEN_H 240
#define GLYPH_W 5
#define GLYPH_H 7
#define ADVANCE 6              /* a glyph and a column of space */
#define LINE_CHARS 50          /* of the small letters, within the screen's width */
#define BACKGROUND 0x00600000u /* BGR: a dark blue */
#define TITLE_COLOUR 0x00FFFFFFu
#define TEXT_COLOUR 0x00FFD8C0u

static void gp0(uint32_t word) {
    for (int n = 0; n < READY_POLLS && !(GP1 & GPUSTAT_READY_FOR_COMMAND); ++n) {}
    GP0 = word;
}

static uint32_t xy(int x, int y) { return (uint32_t)y << 16 | (uint32_t)x; }

static void rect(int x, int y, int w, int h, uint32_t colour) {
    gp0(0x60000000u | colour); /* monochrome rectangle, opaque */
    gp0(xy(x, y));
    gp0(xy(w, h));
}

static char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

/* `count` characters of `s` from x, each glyph pixel a scale x scale square. */
static void text(int x, int y, const char *s, int count, int scale, uint32_t colour) {
    for (int i = 0; i < count; ++i, x += ADVANCE * scale)
        for (int gy = 0; gy < GLYPH_H; ++gy)
            for (int gx = 0; gx < GLYPH_W; ++gx)
                if (font_glyph_bit(upper(s[i]), gx, gy)) rect(x + gx * scale, y + gy * scale, scale, scale, colour);
}

static void centred(int y, const char *s, int count, int scale, uint32_t colour) {
    text((SCREEN_W - count * ADVANCE * scale) / 2, y, s, count, scale, colour);
}

/* Draws `s` in lines of at most LINE_CHARS, broken at blanks where it can;
   returns the y below the last line. */
static int paragraph(int y, const char *s) {
    for (;;) {
        while (*s == ' ') ++s;
        int n = ob_strlen(s);
        if (!n) return y;
        if (n > LINE_CHARS) {
            int cut = LINE_CHARS;
            while (cut > 0 && s[cut] != ' ') --cut;
            n = cut ? cut : LINE_CHARS;
        }
        centred(y, s, n, 1, TEXT_COLOUR);
        s += n;
        y += 12;
    }
}

static void display_on(void) {
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x08000001u; /* 320x240, NTSC, 15-bit */
    GP1 = 0x05000000u; /* shows VRAM from (0, 0) */
    GP1 = 0x06000000u | 0x260u | ((0x260u + SCREEN_W * 8u) << 12);
    GP1 = 0x07000000u | 16u | ((16u + SCREEN_H) << 10);
    gp0(0xE1000400u);                                           /* drawing to the displayed area allowed */
    gp0(0xE3000000u);                                           /* drawing area from (0, 0) */
    gp0(0xE4000000u | (SCREEN_H - 1u) << 10 | (SCREEN_W - 1u)); /* ... to (319, 239) */
    gp0(0xE5000000u);                                           /* no drawing offset */
    gp0(0x02000000u | BACKGROUND);                              /* the background, filled */
    gp0(xy(0, 0));
    gp0(xy(SCREEN_W, SCREEN_H));
}

void ob_boot_screen(const char *subject, const char *reason) {
    display_on();
    static const char kTitle[] = "THE DISC CANNOT START";
    centred(72, kTitle, sizeof kTitle - 1, 2, TITLE_COLOUR);
    int y = 112;
    if (subject) y = paragraph(y, subject) + 4;
    paragraph(y, reason);
    GP1 = 0x03000000u; /* display on */
}
