/* Decodes monochrome blocks through the MDEC's two DMA channels and polls
   the output channel's control register until its transfer ends, with a
   bound on the polls, as a movie player waits for each frame's pixels: four
   decodes of different lengths, so that each transfer ends at another point
   of a poll's iteration.

   Results: [2i] the polls decode i took, [2i + 1] the sum of its output
   words. main returns 0, or 1 when a transfer never ended. */
#include "psx_guest.h"

#define REG(a) (*(volatile uint32_t *)(a))
#define MDEC_DATA REG(0x1F801820)
#define MDEC_CONTROL REG(0x1F801824)
/* Channel ch's address, block and control registers (0: MDEC in, 1: out). */
#define DMA_MADR(ch) REG(0x1F801080u + 16u * (ch))
#define DMA_BCR(ch) REG(0x1F801084u + 16u * (ch))
#define DMA_CHCR(ch) REG(0x1F801088u + 16u * (ch))
#define DPCR REG(0x1F8010F0)

#define CHCR_BUSY 0x01000000u
#define WAIT_POLLS 0x00100000u
#define DECODES 4
#define MOST_BLOCKS 131

static const uint32_t k_blocks[DECODES] = {128, 97, 131, 64};
static uint32_t s_codes[1 + MOST_BLOCKS];
static uint32_t s_pixels[16 * MOST_BLOCKS];

static uint32_t physical(const void *p) { return (uint32_t)p & 0x00FFFFFFu; }

/* Resets the MDEC, lets it ask for DMA both ways and gives it an IDCT matrix. */
static void mdec_setup(void) {
    DPCR |= 8u | 8u << 4;
    MDEC_CONTROL = 0x80000000u;
    MDEC_CONTROL = 0x60000000u;
    MDEC_DATA = 0x60000000u;
    for (uint32_t i = 0; i < 32; i++) MDEC_DATA = (0x0800u + 0x40u * i) | (0x0800u + 0x20u * i) << 16;
}

/* The polls until channel 1 is done, or WAIT_POLLS when it never is. */
static uint32_t __attribute__((noinline)) wait_pixels(void) {
    for (uint32_t n = 0; n < WAIT_POLLS; ++n)
        if (!(DMA_CHCR(1) & CHCR_BUSY)) return n;
    return WAIT_POLLS;
}

int main(void) {
    mdec_setup();
    for (uint32_t d = 0; d < DECODES; d++) {
        const uint32_t blocks = k_blocks[d];
        s_codes[0] = 0x28000000u | blocks; /* decode, 8-bit, one word a block */
        for (uint32_t b = 0; b < blocks; b++) s_codes[1 + b] = 0xFE000400u | ((7 * b + 3 * d) & 0x1FFu);
        DMA_MADR(1) = physical(s_pixels);
        DMA_BCR(1) = 1u << 16 | 16 * blocks;
        DMA_CHCR(1) = 0x01000200u; /* to RAM */
        DMA_MADR(0) = physical(s_codes);
        DMA_BCR(0) = 1u << 16 | (blocks + 1);
        DMA_CHCR(0) = 0x01000201u; /* from RAM */
        const uint32_t polls = wait_pixels();
        if (polls == WAIT_POLLS) return 1;
        uint32_t sum = 0;
        for (uint32_t w = 0; w < 16 * blocks; w++) sum += s_pixels[w] ^ w;
        psx_guest_results[2 * d] = polls;
        psx_guest_results[2 * d + 1] = sum;
    }
    return 0;
}
