/* The demo's use of the DMA controller: channel 6 clears ordering tables,
   channel 2 feeds the GPU its linked lists and texture blocks. */
#pragma once
#include <stdint.h>

/* Enables channels 2 and 6 and has channel 2 report its completions by
   interrupt, taken through the kernel's interrupt handler chain (the DMA
   line must be enabled before anything is sent). */
void dma_setup(void);
/* Links `entries` words into an empty ordering table: each entry points at
   the one below it, entry 0 ends the list. */
void dma_clear_ot(uint32_t *ot, uint32_t entries);
/* Starts the GPU on the linked list whose first packet is `first`; returns
   at once, the GPU walks it while the CPU goes on. */
void dma_draw_list(const uint32_t *first);
/* Sends `count` words to GP0 in blocks (a CPU-to-VRAM transfer's pixels)
   and waits until they are taken. */
void dma_send_block(const uint32_t *words, uint32_t count);
/* Channel 2 completions taken so far. */
uint32_t dma_gpu_transfers_done(void);
/* Waits until channel 2 has reported its last transfer done (the last list is drawn). */
void dma_gpu_sync(void);
