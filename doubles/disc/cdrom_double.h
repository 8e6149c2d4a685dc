#pragma once
// Steerable stand-in for the CD-ROM drive until the real drive is built.
#include <cstdint>

struct CdromDouble {
    uint32_t cycles_to_irq = 0xFFFFFFFFu;  // answer of cdrom_cycles_to_irq
    uint64_t advanced_cycles = 0;          // sum of cdrom_advance arguments
    uint32_t advance_calls = 0;
    uint8_t regs[4] = {};                  // last byte written per register
};

extern CdromDouble g_cdrom_double;
void cdrom_double_reset();
