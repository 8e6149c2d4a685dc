#include "doubles/runtime/interrupts_double.h"

#include "runtime/interrupts.h"
#include "runtime/psx_cycles.h"

InterruptsDouble g_interrupts_double;

void interrupts_double_reset() { g_interrupts_double = InterruptsDouble{}; }

void psx_irq_raise(uint32_t line, uint32_t value) {
    g_interrupts_double.i_stat |= 1u << (line & 31);
    g_interrupts_double.raises.push_back({line, value, psx_cycle_count});
}
