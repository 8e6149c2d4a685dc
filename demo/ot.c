#include "ot.h"

#define GP0 (*(volatile uint32_t *)0x1F801810)
#define END_OF_LIST 0x00FFFFFFu
#define PACKET_WORDS 32768

static uint32_t s_ot[2][OT_LEN];
static uint32_t s_packets[2][PACKET_WORDS];
static uint32_t s_overflow[256]; /* where primitives go when the buffer is full */
static int s_side;
static uint32_t s_used;

static uint32_t link_address(const uint32_t *p) { return (uint32_t)p & 0x00FFFFFFu; }

void ot_begin(void) {
    s_side ^= 1;
    s_used = 0;
    uint32_t *ot = s_ot[s_side];
    ot[0] = END_OF_LIST;
    for (uint32_t i = 1; i < OT_LEN; ++i) ot[i] = link_address(&ot[i - 1]);
}

uint32_t *ot_add(uint32_t depth, uint32_t words) {
    if (depth > OT_FAR) depth = OT_FAR;
    if (s_used + words + 1 > PACKET_WORDS) return s_overflow; /* full: drawn nowhere */
    uint32_t *packet = &s_packets[s_side][s_used];
    s_used += words + 1;
    uint32_t *slot = &s_ot[s_side][depth];
    packet[0] = (words << 24) | (*slot & 0x00FFFFFFu);
    *slot = link_address(packet);
    return packet + 1;
}

void ot_draw(void) {
    uint32_t address = link_address(&s_ot[s_side][OT_FAR]);
    while (address != END_OF_LIST) {
        const uint32_t *p = (const uint32_t *)(0x80000000u | address);
        uint32_t header = p[0];
        for (uint32_t i = 1; i <= header >> 24; ++i) GP0 = p[i];
        address = header & 0x00FFFFFFu;
    }
}
