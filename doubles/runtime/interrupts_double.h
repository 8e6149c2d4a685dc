#pragma once
// Stand-in interrupt controller: records every raise, steerable VBlank and SPU
// sample clocks, records the safe-point calls.
#include <cstdint>
#include <vector>

#include "doubles/runtime/device_clock_double.h"

struct IrqRaise {
    uint32_t line;
    uint32_t value;
    uint64_t cycle;  // psx_cycle_count at the raise
};

struct InterruptsDouble {
    uint32_t i_stat = 0;
    std::vector<IrqRaise> raises;
    int in_exception = 0;                 // answer of psx_get_in_exception
    DeviceClockDouble vblank;             // interrupts_cycles_to_vblank / advance
    DeviceClockDouble spu_sample;         // psx_spu_sample_event_*
    std::vector<uint32_t> advance_steps;  // each interrupts_advance_cycles(n)
    uint32_t scheduled_event_calls = 0;
    std::vector<uint32_t> checks_at;      // pc of each psx_check_interrupts_at
    uint32_t checks = 0;                  // psx_check_interrupts calls
};

extern InterruptsDouble g_interrupts_double;
void interrupts_double_reset();
