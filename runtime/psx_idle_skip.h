#pragma once
// Idle-loop detection state shared with the cycle model's restore path.
#include <cstdint>

// Forgets the idle candidate (after a state restore); last cycle = cycle.
void psx_idle_forget(uint64_t cycle);
