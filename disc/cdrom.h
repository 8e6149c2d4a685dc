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
