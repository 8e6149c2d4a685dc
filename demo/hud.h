/* What is written over the scene: the waving title with a greeting under
   it, the frame counter, a scrolling message and level meters of the tune's
   three voices. */
#pragma once
#include <stdint.h>

void hud_draw(uint32_t t);
/* The greeting and its language's name under the title (either may be
   Shift-JIS). */
void hud_greet(const char *greeting, const char *language);
