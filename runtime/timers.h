#pragma once
// Root counters: the device-timing side used by cycle accounting.
#include <cstdint>

// Cycles until a counter raises an interrupt enabled in irq_mask; 0xFFFFFFFF = none.
uint32_t timers_cycles_to_irq(uint32_t irq_mask);
void timers_advance(uint32_t cycles);
