#include "dma.h"

#include "bios.h"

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

#define DPCR_ENABLE(ch) (8u << ((ch)*4))
#define DICR_ENABLE(ch) (1u << (16 + (ch)))
#define DICR_MASTER 0x00800000u
#define DICR_FLAG(ch) (1u << (24 + (ch)))
#define DICR_FLAGS 0x7F000000u

#define GP1_DMA_TO_GP0 0x04000002u

/* Channel 2 transfers started, and finished as its interrupt told. */
static uint32_t s_gpu_started;
static volatile uint32_t s_gpu_done;

static uint32_t physical(const void *p) { return (uint32_t)p & 0x00FFFFFFu; }

/* First function of the demo's entry in the kernel's interrupt handler
   chain, called at every interrupt: a channel 2 completion is counted. The
   flag is ours to clear (the controller interrupts again only once no flag
   is left); the kernel acknowledges the interrupt line afterwards. */
static uint32_t on_interrupt(void) {
    if (DICR & DICR_FLAG(2)) {
        DICR = DICR_MASTER | DICR_ENABLE(2) | DICR_FLAG(2);
        ++s_gpu_done;
    }
    return 0;
}

static uint32_t s_chain_entry[4] = {0, 0, (uint32_t)on_interrupt, 0};

void dma_setup(void) {
    DPCR |= DPCR_ENABLE(2) | DPCR_ENABLE(6);          /* keep the priorities as they are */
    DICR = DICR_MASTER | DICR_ENABLE(2) | DICR_FLAGS; /* writing the flags clears them */
    bios_sys_enq_int_rp(0, s_chain_entry);
    GP1 = GP1_DMA_TO_GP0;
}

void dma_clear_ot(uint32_t *ot, uint32_t entries) {
    /* The channel starts at the last entry and walks down. */
    D6_MADR = physical(&ot[entries - 1]);
    D6_BCR = entries;
    D6_CHCR = CHCR_BACKWARDS | CHCR_BUSY | CHCR_TRIGGER;
    while (D6_CHCR & CHCR_BUSY) {}
}

uint32_t dma_gpu_transfers_done(void) { return s_gpu_done; }

void dma_gpu_sync(void) {
    while (s_gpu_done != s_gpu_started) {}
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
