/* Projects a triangle with RTPT, stores its screen words with SWC2, reloads
   them through CPU registers into a GPU packet and draws it by DMA; then
   moves one vertex by a plain addition and draws the packet again. The words
   of both draws are left in psx_guest_results[0..5]. */
#include "gte_camera.h"

#define REG(a) (*(volatile uint32_t *)(a))
#define GP0 REG(0x1F801810)
#define GP1 REG(0x1F801814)
#define D2_MADR REG(0x1F8010A0)
#define D2_BCR REG(0x1F8010A4)
#define D2_CHCR REG(0x1F8010A8)
#define DPCR REG(0x1F8010F0)

static volatile uint32_t s_screen[3];
static volatile uint32_t s_packet[5] __attribute__((aligned(4)));

static void draw_packet(void) {
    D2_MADR = (uint32_t)s_packet & 0x00FFFFFFu;
    D2_BCR = 0;
    D2_CHCR = 0x01000401u; /* from RAM, linked list, start */
    while (D2_CHCR & 0x01000000u) {}
}

int main(void) {
    gte_plain_camera(160, 120, 200);
    /* At depth 1000 every coordinate lands a fifth of a pixel past a whole one. */
    MTC2(0, (51u << 16) | 101u);
    MTC2(1, 1000);
    MTC2(2, (51u << 16) | (uint16_t)-199);
    MTC2(3, 1000);
    MTC2(4, ((uint32_t)(uint16_t)-149 << 16) | 101u);
    MTC2(5, 1000);
    __asm__ volatile("nop\n\tnop\n\t.word 0x4A280030\n\tnop\n\tnop" ::: "memory"); /* RTPT */
    __asm__ volatile("swc2 $12, 0(%0)\n\tswc2 $13, 4(%0)\n\tswc2 $14, 8(%0)" : : "r"(s_screen) : "memory");

    DPCR |= 8u << 8;
    GP1 = 0x04000002u; /* DMA to GP0 */
    GP0 = 0xE3000000u; /* whole VRAM as the draw area, no offset */
    GP0 = 0xE4000000u | (511u << 10) | 1023u;
    GP0 = 0xE5000000u;
    s_packet[0] = (4u << 24) | 0x00FFFFFFu;
    s_packet[1] = 0x2000FF80u; /* flat triangle */
    for (int i = 0; i < 3; i++) s_packet[2 + i] = s_screen[i];
    draw_packet();
    for (int i = 0; i < 3; i++) psx_guest_results[i] = s_packet[2 + i];

    s_packet[2] = s_packet[2] + 1; /* one pixel to the right: the word loses its shadow */
    draw_packet();
    for (int i = 0; i < 3; i++) psx_guest_results[3 + i] = s_packet[2 + i];
    return 0;
}
