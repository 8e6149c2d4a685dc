#include "doubles/runtime/dma_double.h"

#include "runtime/dma.h"

DeviceClockDouble g_dma_double;
int g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
int g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;

uint32_t dma_cycles_to_internal_event() { return g_dma_double.to_event; }
uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return g_dma_double.to_event; }
void dma_advance(uint32_t cycles) { g_dma_double.advance(cycles); }
