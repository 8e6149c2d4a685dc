/*
 * Redraws one fixed frame for good, text and background alike as flat rectangles in the ordering
 * table; gfx_init must have run, since gfx_end waits for the VBlanks it sets counting.
 */
#include "error_screen.h"

#include "font_glyphs.h"
#include "gfx.h"
#include "psx_guest.h"

/* Each set glyph pixel as a scale x scale square, 6 x scale apart. */
static void block_text(int x, int y, const char *s, int scale, uint32_t colour) {
    for (; *s; ++s, x += 6 * scale)
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx)
                if (font_glyph_bit(*s, gx, gy)) gfx_rect(1, x + gx * scale, y + gy * scale, scale, scale, colour, 0);
}

static void centred(int y, const char *s, int scale, uint32_t colour) {
    int n = 0;
    while (s[n]) ++n;
    /* Ten characters at scale 4 take 240 pixels, so x is 40. */
    block_text((DEMO_SCREEN_W - n * 6 * scale) / 2, y, s, scale, colour);
}

void error_screen_show(void) {
    psx_guest_results[6] = 1;
    for (;;) {
        gfx_begin();
        /* Depth 2 lies behind the letters' depth 1, so the fill cannot cover them. */
        gfx_rect(2, 0, 0, DEMO_SCREEN_W, DEMO_SCREEN_H, RGB(96, 0, 0), 0);
        centred(80, "DISC ERROR", 4, RGB(255, 255, 255));
        centred(130, "THE DEMO CANNOT READ ITS DISC", 1, RGB(255, 200, 200));
        gfx_end();
    }
}
