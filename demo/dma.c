#include "dma.h"

#include "psx_kernel.h"

#define REG(a) (*(volatile uint32_t *)(a))
#define D2_MADR REG(0x1F8010A0)
#define D2_BCR REG(0x1F8010A4)
#define D2_CHCR REG(0x1F8010A8)
#define D6_MADR REG(0x1F8010E0)
#define D6_BCR REG(0x1F8010E4)
#define D6_CHCR REG(0x1F8010E8)
#define DPCR REG(0x1F8010F0)
#define DICR REG(0x1F8010F4)
#define GP1 REG(0x1F801814)

#define CHCR_FROM_RAM 0x00000001u
#define CHCR_BACKWARDS 0x00000002u
#define CHCR_BLOCKS 0x00000200u
#define CHCR_LINKED_LIST 0x00000400u
#define CHCR_BUSY 0x01000000u
#define CHCR_TRIGGER 0x10000000u

#define DPCR_ENABLE(ch) (8u << ((ch) * 4))
#define DICR_ENABLE(ch) (1u << (16 + (ch)))
#define DICR_MASTER 0x00800000u
#define DICR_FLAG(ch) (1u << (24 + (ch)))
#define DICR_FLAGS 0x7F000000u

#define GP1_DMA_TO_GP0 0x04000002u

/* Channel 2 transfers started, and finished as its interrupt told. */
static uint32_t s_gpu_started;
static volatile uint32_t s_gpu_done;

static uint32_t physical(const void *p) { return (uint32_t)p & 0x00FFFFFFu; }

/* The kernel has acknowledged the interrupt line; the flag is ours to clear
   (the controller interrupts again only once no flag is left). */
static void on_dma(uint32_t line) {
    (void)line;
    if (DICR & DICR_FLAG(2)) {
        DICR = DICR_MASTER | DICR_ENABLE(2) | DICR_FLAG(2);
        ++s_gpu_done;
    }
}

void dma_setup(void) {
    DPCR |= DPCR_ENABLE(2) | DPCR_ENABLE(6); /* keep the priorities as they are */
    DICR = DICR_MASTER | DICR_ENABLE(2) | DICR_FLAGS; /* writing the flags clears them */
    psx_irq_set_callback(PSX_IRQ_DMA, on_dma);
    GP1 = GP1_DMA_TO_GP0;
}

void dma_clear_ot(uint32_t *ot, uint32_t entries) {
    /* The channel starts at the last entry and walks down. */
    D6_MADR = physical(&ot[entries - 1]);
    D6_BCR = entries;
    D6_CHCR = CHCR_BACKWARDS | CHCR_BUSY | CHCR_TRIGGER;
    while (D6_CHCR & CHCR_BUSY) {
    }
}

void dma_gpu_sync(void) {
    while (s_gpu_done != s_gpu_started) {
    }
}

void dma_draw_list(const uint32_t *first) {
    dma_gpu_sync();
    D2_MADR = physical(first);
    D2_BCR = 0;
    ++s_gpu_started;
    D2_CHCR = CHCR_FROM_RAM | CHCR_LINKED_LIST | CHCR_BUSY;
}

void dma_send_block(const uint32_t *words, uint32_t count) {
    /* Largest block size up to 16 words that divides the transfer. */
    uint32_t size = 16;
    while (count % size) size >>= 1;
    dma_gpu_sync();
    D2_MADR = physical(words);
    D2_BCR = ((count / size) << 16) | size;
    ++s_gpu_started;
    D2_CHCR = CHCR_FROM_RAM | CHCR_BLOCKS | CHCR_BUSY;
    dma_gpu_sync();
}
