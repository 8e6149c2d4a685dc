/* Ordering tables: primitives are linked in by depth, far ones drawn first,
   into packets of a linked list the GPU reads (header: word count << 24 |
   address of the next packet). */
#pragma once
#include <stdint.h>

#define OT_LEN 1024
#define OT_FAR (OT_LEN - 1)

/* Starts a frame: an empty table and packet buffer (two of each, alternating). */
void ot_begin(void);
/* Room for `words` GP0 words linked in at `depth` (0 nearest, OT_FAR farthest). */
uint32_t *ot_add(uint32_t depth, uint32_t words);
/* Sends the frame's list to the GPU. */
void ot_draw(void);
