/*
 * Builds each frame's GPU list in memory and hands it to DMA. ot_begin comes first in a frame: it
 * flips s_side, which picks the table, head and packet buffer that the other functions use until
 * the next flip. ot_draw enters at the farthest slot, or at the head packet that links to it.
 */
#include "ot.h"

#include "dma.h"

#define PACKET_WORDS 32768

static uint32_t s_ot[2][OT_LEN];
static uint32_t s_head[2][OT_HEAD_WORDS + 1];
static uint32_t s_packets[2][PACKET_WORDS];
static uint32_t s_overflow[256]; /* where primitives go when the buffer is full */
static int s_side;
static uint32_t s_used;
static int s_has_head;

static uint32_t link_address(const uint32_t *p) { return (uint32_t)p & 0x00FFFFFFu; }

void ot_begin(void) {
    s_side ^= 1;
    s_used = 0;
    s_has_head = 0;
    dma_clear_ot(s_ot[s_side], OT_LEN);
}

uint32_t *ot_add(uint32_t depth, uint32_t words) {
    if (depth > OT_FAR) depth = OT_FAR;
    if (s_used + words + 1 > PACKET_WORDS) return s_overflow; /* full: drawn nowhere */
    uint32_t *packet = &s_packets[s_side][s_used];
    s_used += words + 1;
    uint32_t *slot = &s_ot[s_side][depth];
    /* The packet takes over the slot's old link before the slot is pointed at it, so the chain
       stays whole and the latest packet at a depth is drawn first. */
    packet[0] = (words << 24) | (*slot & 0x00FFFFFFu);
    *slot = link_address(packet);
    return packet + 1;
}

uint32_t *ot_head(uint32_t words) {
    uint32_t *head = s_head[s_side];
    if (words > OT_HEAD_WORDS) return s_overflow; /* too long: drawn nowhere */
    head[0] = (words << 24) | link_address(&s_ot[s_side][OT_FAR]);
    s_has_head = 1;
    return head + 1;
}

void ot_draw(void) { dma_draw_list(s_has_head ? s_head[s_side] : &s_ot[s_side][OT_FAR]); }
