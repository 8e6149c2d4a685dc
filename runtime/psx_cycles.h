#pragma once
// Guest cycle accounting at the console's CPU clock.
#include <cstdint>

// Guest cycles since boot.
extern uint64_t psx_cycle_count;
