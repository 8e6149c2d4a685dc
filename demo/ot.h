/* Ordering tables: primitives are linked in by depth, far ones drawn first,
   into packets of a linked list the GPU reads through DMA (header: word count
   << 24 | address of the next packet). */
#pragma once
#include <stdint.h>

#define OT_LEN 1024
#define OT_FAR (OT_LEN - 1)
#define OT_HEAD_WORDS 15

/* Starts a frame: an empty table (cleared by DMA) and packet buffer, two of
   each, alternating, so one is built while the GPU walks the other. */
void ot_begin(void);
/* Room for `words` GP0 words linked in at `depth` (0 nearest, OT_FAR farthest). */
uint32_t *ot_add(uint32_t depth, uint32_t words);
/* Room for up to OT_HEAD_WORDS words sent before the whole table (the drawing
   environment); one head a frame. */
uint32_t *ot_head(uint32_t words);
/* Starts the GPU on the frame's list; returns at once. */
void ot_draw(void);
