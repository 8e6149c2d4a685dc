#pragma once
// CD-ROM drive: the services the rest of the console calls.
#include <cstdint>

// Advances the drive's timing by `cycles` guest cycles (may raise its interrupt).
void cdrom_advance(uint32_t cycles);
// Cycles until the drive next needs service or raises an interrupt enabled in
// `irq_mask`; 0xFFFFFFFF when there is nothing to do.
uint32_t cdrom_cycles_to_irq(uint32_t irq_mask);
// The drive's four byte registers at 0x1F801800-0x1F801803.
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);

// DMA channel 3 side of the drive.
// Non-zero while the data-request bit is set and a whole word is left.
int cdrom_dma_ready();
// Next little-endian word of the sector buffer (0 without advancing when none).
uint32_t cdrom_dma_read();
// Words in the current sector buffer; 585 or 512 when none is loaded.
int cdrom_dma_sector_word_count();
// LBA of the last Setloc command; negative when none.
int cdrom_get_setloc_lba();
