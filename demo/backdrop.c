/*
 * Draws the scene's background once per frame from the time counter t: sky, stars, floor grid and
 * colour bars, each linked into the ordering table at a fixed depth. The stars keep state between
 * frames, and the code that moves them is loaded from the disc, so both backdrop_init and the
 * asset load must come before the first backdrop_draw. The sky, floor and bars are worked out
 * afresh from t.
 */
#include "backdrop.h"

#include "demo_math.h"
#include "gfx.h"
#include "ot.h"
#include "starfield.h"

#define CX (DEMO_SCREEN_W / 2)
#define CY (DEMO_SCREEN_H / 2)
#define HORIZON (CY + 15)

/* Depths in the ordering table, far to near. */
#define Z_STARS 1010
#define Z_FLOOR 1000
#define Z_BARS 900

static Star s_stars[STARFIELD_STARS];
static StarDot s_dots[STARFIELD_STARS];
static uint32_t s_seed = 12345;

static int32_t next_random(void) {
    s_seed = s_seed * 1103515245u + 12345u;
    /* Takes the upper half of the state, since the low bits of such a generator repeat quickly;
       the result is 0..32767. */
    return (int32_t)(s_seed >> 16) & 0x7FFF;
}

void backdrop_init(void) {
    for (int i = 0; i < STARFIELD_STARS; ++i) {
        Star *s = &s_stars[i];
        /* Depth stays within STARFIELD_NEAR..STARFIELD_FAR - 1, so no star starts at depth zero. */
        s->z = (int16_t)(STARFIELD_NEAR + (next_random() % (STARFIELD_FAR - STARFIELD_NEAR)));
        s->x = (int16_t)((next_random() & 4095) - 2048);
        s->y = (int16_t)((next_random() & 4095) - 2048);
    }
}

static void draw_sky(uint32_t t) {
    int32_t pulse = (demo_sin(t) + 4096) >> 7; /* 0..64 */
    const Point corners[4] = {{0, 0}, {DEMO_SCREEN_W, 0}, {0, DEMO_SCREEN_H}, {DEMO_SCREEN_W, DEMO_SCREEN_H}};
    const uint32_t colours[4] = {RGB(10, 10, 40 + pulse), RGB(40 + pulse, 10, 60), RGB(0, 40, 50),
                                 RGB(20, 20 + pulse, 30)};
    gfx_gouraud_quad(OT_FAR, corners, colours);
}

/* Stars come closer each frame (the overlay read from the disc moves them);
   near ones grow to 2x2 and brighten. */
static void draw_stars(void) {
    /* The overlay gets the seed by pointer, so it shares one random sequence with next_random;
       only the first `shown` entries of s_dots are drawn. */
    const uint32_t shown = ((starfield_step_fn)STARFIELD_ADDRESS)(s_stars, STARFIELD_STARS, &s_seed, s_dots);
    for (uint32_t i = 0; i < shown; ++i) {
        const StarDot *d = &s_dots[i];
        /* Faint stars look blue and bright ones nearly white: level 200 gives (200, 200, 205). */
        uint32_t colour = RGB(d->level, d->level, 255 - d->level / 4);
        if (d->big)
            gfx_rect(Z_STARS, d->x, d->y, 2, 2, colour, 0);
        else
            gfx_dot(Z_STARS, d->x, d->y, colour);
    }
}

/* Three bars, dark at their edges and bright in the middle, added onto
   whatever lies below them. */
static void draw_bars(uint32_t t) {
    static const uint32_t colours[3] = {RGB(200, 40, 60), RGB(40, 180, 80), RGB(60, 80, 220)};
    for (uint32_t i = 0; i < 3; ++i) {
        /* Swings 84 lines either way around CY - 8; each bar trails the next by 28 of 256 angle
           steps. */
        int y = CY - 8 + ((demo_sin(t * 2 + i * 28) * 84) >> 12);
        Point top[4] = {
            {0, (int16_t)(y - 8)}, {DEMO_SCREEN_W, (int16_t)(y - 8)}, {0, (int16_t)y}, {DEMO_SCREEN_W, (int16_t)y}};
        Point bottom[4] = {
            {0, (int16_t)y}, {DEMO_SCREEN_W, (int16_t)y}, {0, (int16_t)(y + 8)}, {DEMO_SCREEN_W, (int16_t)(y + 8)}};
        const uint32_t fade_in[4] = {GFX_SEMI, 0, colours[i], colours[i]};
        const uint32_t fade_out[4] = {colours[i] | GFX_SEMI, colours[i], 0, 0};
        gfx_gouraud_quad(Z_BARS, top, fade_in);
        gfx_gouraud_quad(Z_BARS, bottom, fade_out);
    }
    gfx_blend(Z_BARS, GFX_BLEND_ADD);
}

/* Lines across, scrolling towards the viewer, and lines running to the
   vanishing point. */
static void draw_floor(uint32_t t) {
    for (int i = 0; i < 8; ++i) {
        /* Lines sit 16 apart and shift by t & 15, so when the shift wraps each takes its
           neighbour's place and the scroll looks endless. z stays in 8..135, which keeps the
           divisor below at 1 or more; z = 8 gives 2000 / 128 = 15, exactly HORIZON. */
        int z = 8 + ((i * 16 + (int)(t & 15)) & 127);
        int y = CY + 2000 / (136 - z);
        Point a = {0, (int16_t)y}, b = {DEMO_SCREEN_W - 1, (int16_t)y};
        gfx_line(Z_FLOOR, a, RGB(0, 80, 120), b, RGB(120, 0, 160));
    }
    for (int k = -6; k <= 6; ++k) {
        Point far = {(int16_t)(CX + k * 12), HORIZON}, near = {(int16_t)(CX + k * 90), DEMO_SCREEN_H - 1};
        gfx_line(Z_FLOOR, far, RGB(10, 20, 50), near, RGB(90, 40, 170));
    }
}

void backdrop_draw(uint32_t t) {
    draw_sky(t);
    draw_stars();
    draw_floor(t);
    draw_bars(t);
}
