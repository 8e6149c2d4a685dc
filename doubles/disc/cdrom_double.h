#pragma once
// Steerable stand-in for the CD-ROM drive until the real drive is built.
#include <cstdint>
#include <vector>

#include "doubles/runtime/device_clock_double.h"

struct CdromDouble {
    DeviceClockDouble clock;               // steerable next event; records every advance
    uint32_t cycles_to_irq = 0xFFFFFFFFu;  // answer of cdrom_cycles_to_irq
    uint64_t advanced_cycles = 0;          // sum of cdrom_advance arguments
    uint32_t advance_calls = 0;
    uint8_t regs[4] = {};                  // last byte written per register
    std::vector<uint32_t> sector;          // words DMA channel 3 reads, in order
    uint32_t sector_pos = 0;
    int data_request = 1;                  // the request register's data-request bit
    int sector_word_count = 512;           // answer of cdrom_dma_sector_word_count
    int setloc_lba = -1;                   // answer of cdrom_get_setloc_lba
};

extern CdromDouble g_cdrom_double;
void cdrom_double_reset();
