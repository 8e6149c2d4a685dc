/*
 * Keeps 32 register words that reads and writes share, while the event queries report the clock's
 * remaining distance. A register write starts no transfer, and clearing the registers leaves the
 * clock as it was.
 */
#include "doubles/runtime/dma_double.h"

#include "runtime/dma.h"

// Inert DMA controller until the real one is built: registers read back and
// the timing side is a steerable clock.
DeviceClockDouble g_dma_double;
int g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
int g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
static uint32_t s_regs[32];

// Uses address bits 2 to 6: 0x1F8010F0 gives index 28, 0x1F8010F4 gives 29, and addresses 128
// bytes apart share a word.
static uint32_t &reg(uint32_t address) { return s_regs[(address >> 2) & 31]; }

void dma_init() {
    for (uint32_t &r : s_regs) r = 0;
}
uint32_t dma_read(uint32_t address) { return reg(address); }
void dma_write(uint32_t address, uint32_t value) { reg(address) = value; }
void dma_write_masked(uint32_t address, uint32_t value, uint32_t lane_mask) {
    // Bits outside the lane mask survive: 0x11223344 written with 0xAABBCCDD under 0x0000FF00
    // becomes 0x1122CC44.
    reg(address) = (reg(address) & ~lane_mask) | (value & lane_mask);
}
uint32_t dma_cycles_to_internal_event() { return g_dma_double.to_event; }
uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return g_dma_double.to_event; }
// Unlike the two queries above, this one reports no event while mask bit 3 is clear.
uint32_t dma_cycles_to_irq(uint32_t mask) { return (mask & 8) ? g_dma_double.to_event : 0xFFFFFFFFu; }
void dma_advance(uint32_t cycles) { g_dma_double.advance(cycles); }
int dma_cdrom_transfer_active() { return 0; }
uint32_t dma_get_dicr() { return reg(0x1F8010F4); }
uint32_t dma_get_dpcr() { return reg(0x1F8010F0); }
