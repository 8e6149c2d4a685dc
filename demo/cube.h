/* A lit, textured cube turned and projected by the GTE. */
#pragma once
#include <stdint.h>

/* How far in front of the eye the scene's centre lies, in GTE units. */
#define CUBE_DISTANCE 1500

/* Sets up the GTE's light and uploads the face texture (the disc's file). */
void cube_init(const uint16_t *texels);
/* Links the visible faces into the frame at their average depth. Angles run
   0..255 per turn; (x, y, z) places the centre in GTE units, `scale` sizes
   the cube (4096 = full size). */
void cube_draw(uint32_t angle_x, uint32_t angle_y, int32_t x, int32_t y, int32_t z, int32_t scale);
