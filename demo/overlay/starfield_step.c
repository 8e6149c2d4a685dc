/* The demo's overlay: the starfield's step (starfield.h), linked alone at
   STARFIELD_ADDRESS with its entry first and nothing but code, so the
   file's bytes are the whole routine. */
#include "starfield.h"

#define CX 160
#define CY 120
#define SCREEN_W 320
#define SCREEN_H 240
#define SPEED 6

static void place(Star *s, int16_t z, uint32_t *seed);

__attribute__((used)) uint32_t starfield_step(Star *stars, uint32_t count, uint32_t *seed, StarDot *dots) {
    uint32_t shown = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Star *s = &stars[i];
        s->z = (int16_t)(s->z - SPEED);
        const int x = CX + s->x * 64 / s->z, y = CY + s->y * 64 / s->z;
        if (s->z < STARFIELD_NEAR || x < 0 || x >= SCREEN_W || y < 0 || y >= SCREEN_H) {
            place(s, STARFIELD_FAR, seed);
            continue;
        }
        StarDot *d = &dots[shown++];
        d->x = (int16_t)x;
        d->y = (int16_t)y;
        d->level = (uint16_t)(255 - (uint32_t)s->z / 4);
        d->big = s->z < 320;
    }
    return shown;
}

static int32_t next_random(uint32_t *seed) {
    *seed = *seed * 1103515245u + 12345u;
    return (int32_t)(*seed >> 16) & 0x7FFF;
}

__attribute__((noinline, used)) static void place(Star *s, int16_t z, uint32_t *seed) {
    s->x = (int16_t)((next_random(seed) & 4095) - 2048);
    s->y = (int16_t)((next_random(seed) & 4095) - 2048);
    s->z = z;
}
