#include "intro_frames.h"

#include <math.h>

#include "font_glyphs.h"
#include "movie_format.h"

#define W DEMO_MOVIE_W
#define H DEMO_MOVIE_H

static const char s_title[] = "PSXTOVREL";
#define TITLE_SCALE 3
#define TITLE_ADVANCE (6 * TITLE_SCALE)
#define TITLE_LEFT ((W - (int)(sizeof s_title - 1) * TITLE_ADVANCE + TITLE_SCALE) / 2)
#define TITLE_TOP 40

/* A slow diagonal wash of colours drifting with the frame, and a bright band
   sweeping across it. */
static void background(int index, int x, int y, double rgb[3]) {
    const double phase = index * 0.15 + (x + y * 0.6) * 0.01;
    rgb[0] = 90 + 50 * sin(phase);
    rgb[1] = 70 + 40 * sin(phase + 2.1);
    rgb[2] = 120 + 60 * sin(phase + 4.2);
    const double band = x - (index * 12.0 - 40) - (H - y) * 0.4;
    const double glow = 50 * exp(-band * band / 800.0);
    for (int c = 0; c < 3; ++c) rgb[c] += glow;
}

/* How far above its place letter i still is: the letters drop in one after
   the other and have all landed by the middle of the movie. */
static int drop(int index, int i) {
    const int left = 3 + i - index;
    return left > 0 ? left * left * 6 : 0;
}

/* 1 where the title's letters are, else 0. */
static int title(int index, int x, int y) {
    const int i = (x - TITLE_LEFT) / TITLE_ADVANCE;
    if (x < TITLE_LEFT || i >= (int)sizeof s_title - 1) return 0;
    const int top = TITLE_TOP - drop(index, i);
    if (y < top) return 0;
    return font_glyph_bit(s_title[i], (x - TITLE_LEFT - i * TITLE_ADVANCE) / TITLE_SCALE, (y - top) / TITLE_SCALE);
}

/* How much of the 3x3 pixels round (x, y) the title covers, 0..1: its
   letters with soft edges. */
static double title_cover(int index, int x, int y) {
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) n += title(index, x + dx, y + dy);
    return n / 9.0;
}

/* A thin line under the title that grows from the middle once it has landed. */
static int underline(int index, int x, int y) {
    const int half = (index - 10) * 10;
    return y >= TITLE_TOP + 28 && y < TITLE_TOP + 30 && x >= W / 2 - half && x < W / 2 + half;
}

void intro_frame_rgb(int index, uint8_t *rgb) {
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double c[3];
            background(index, x, y, c);
            /* A shadow down to the right under the letters, then the letters. */
            const double shade = 1 - 0.6 * title_cover(index, x - 3, y - 3);
            const double letter = underline(index, x, y) ? 1 : title_cover(index, x, y);
            for (int k = 0; k < 3; ++k) {
                const double v = (c[k] * shade) * (1 - letter) + 245 * letter;
                *rgb++ = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : lrint(v));
            }
        }
}
