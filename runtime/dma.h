#pragma once
// DMA controller: the device-timing side and the context the bus reads while
// DMA moves data.
#include <cstdint>

uint32_t dma_cycles_to_internal_event();                 // 0xFFFFFFFF = none
uint32_t dma_cycles_to_deliverable_irq(uint32_t irq_mask);  // 0xFFFFFFFF = none
void dma_advance(uint32_t cycles);

extern int g_dma_exec_depth;         // above 0 while DMA moves data through the bus
extern uint32_t g_dma_initiator_pc;  // guest store address that started the DMA
extern int g_dma_cur_ch;             // -1 when none (diagnostics)
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
