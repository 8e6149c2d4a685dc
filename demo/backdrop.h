/* Everything behind the cube: the sky's gradient, a starfield flying at the
   viewer, additive raster bars and a floor grid. */
#pragma once
#include <stdint.h>

void backdrop_init(void);
void backdrop_draw(uint32_t t);
