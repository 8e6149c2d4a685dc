/* A lit cube turned and projected by the GTE. */
#pragma once
#include <stdint.h>

void cube_init(void);
/* Links the visible faces into the frame at their average depth. Angles run
   0..255 per turn; (x, y) moves the cube on screen, in GTE units. */
void cube_draw(uint32_t angle_x, uint32_t angle_y, int32_t x, int32_t y);
