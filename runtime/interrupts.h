#pragma once
// Interrupt controller: I_STAT/I_MASK and the lines devices raise.
#include <cstdint>

// Sets I_STAT bit (line & 31), applies the Cause IP2 rule and notes the raise.
void psx_irq_raise(uint32_t line, uint32_t value);
