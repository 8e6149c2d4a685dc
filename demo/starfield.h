/* The starfield's step, shared by the demo and the overlay that computes it:
   the overlay lives in its own file on the disc (WARPSTAR.OVL), is read to
   STARFIELD_ADDRESS with the kernel's file functions and called through a
   pointer, the way games load the code of a level. */
#pragma once
#include <stdint.h>

/* Where the overlay's code runs: above the demo's program and its buffers,
   below the stack. Its file's asset header lies just before it. */
#define STARFIELD_ADDRESS 0x80100000u

#define STARFIELD_STARS 72
#define STARFIELD_NEAR 48
#define STARFIELD_FAR 1024

typedef struct {
    int16_t x, y, z, pad;
} Star;

/* A star to draw this frame: its screen position and brightness, big when near. */
typedef struct {
    int16_t x, y;
    uint16_t level, big;
} StarDot;

/* Moves every star one frame closer; a star that passed the viewer or left
   the screen starts again far away at a random place (`seed` is the random
   generator's state). Writes the stars to draw into `dots`; returns how many. */
typedef uint32_t (*starfield_step_fn)(Star *stars, uint32_t count, uint32_t *seed, StarDot *dots);
