#pragma once
// SIO port: the device-timing side used by cycle accounting.
#include <cstdint>

uint32_t sio_cycles_to_irq(uint32_t irq_mask);  // 0xFFFFFFFF = none
void sio_advance(uint32_t cycles);
