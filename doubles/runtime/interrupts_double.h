#pragma once
// Stand-in interrupt controller: records every raise.
#include <cstdint>
#include <vector>

struct IrqRaise {
    uint32_t line;
    uint32_t value;
    uint64_t cycle;  // psx_cycle_count at the raise
};

struct InterruptsDouble {
    uint32_t i_stat = 0;
    std::vector<IrqRaise> raises;
};

extern InterruptsDouble g_interrupts_double;
void interrupts_double_reset();
