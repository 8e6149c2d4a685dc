/* What is written over the scene: the waving title, the frame counter, a
   scrolling message and level meters of the tune's three voices. */
#pragma once
#include <stdint.h>

void hud_draw(uint32_t t);
