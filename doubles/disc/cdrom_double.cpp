/*
 * Imitates a drive's timing and sector data from values a test sets. Two countdowns run side by
 * side, a plain one and the event clock; each advance moves both, and the interrupt query reports
 * the nearer.
 */
#include "doubles/disc/cdrom_double.h"

#include "disc/cdrom.h"

CdromDouble g_cdrom_double;

void cdrom_double_reset() { g_cdrom_double = CdromDouble{}; }

void cdrom_advance(uint32_t cycles) {
    g_cdrom_double.advanced_cycles += cycles;
    g_cdrom_double.advance_calls++;
    g_cdrom_double.clock.advance(cycles);
    uint32_t &next = g_cdrom_double.cycles_to_irq;
    // Stops at 0 instead of wrapping: 60 left and 100 cycles gives 0, 60 and 40 gives 20. All ones
    // means no interrupt and stays.
    if (next != 0xFFFFFFFFu) next = cycles >= next ? 0 : next - cycles;
}

uint32_t cdrom_cycles_to_irq(uint32_t irq_mask) {
    if (!(irq_mask & (1u << 2))) return 0xFFFFFFFFu;
    uint32_t clock = g_cdrom_double.clock.to_event;
    return clock < g_cdrom_double.cycles_to_irq ? clock : g_cdrom_double.cycles_to_irq;
}

uint32_t cdrom_read(uint32_t address) { return g_cdrom_double.regs[address & 3]; }

void cdrom_write(uint32_t address, uint32_t value) {
    g_cdrom_double.regs[address & 3] = (uint8_t)value;
}

int cdrom_dma_ready() {
    return g_cdrom_double.data_request && g_cdrom_double.sector_pos < g_cdrom_double.sector.size();
}

uint32_t cdrom_dma_read() {
    // Keeps the index inside the sector; an exhausted or unrequested read returns 0 and leaves the
    // position alone.
    if (!cdrom_dma_ready()) return 0;
    return g_cdrom_double.sector[g_cdrom_double.sector_pos++];
}

int cdrom_dma_sector_word_count() { return g_cdrom_double.sector_word_count; }
int cdrom_get_setloc_lba() { return g_cdrom_double.setloc_lba; }
