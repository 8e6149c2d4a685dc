#pragma once
// Idle-loop detection state shared with the cycle model's restore path.
#include <cstdint>

// Forgets the idle candidate (after a state restore); last cycle = cycle.
void psx_idle_forget(uint64_t cycle);
// What the skip looked at: checks that reached its loop detection, and times a
// loop held its pattern long enough but no skip was planned (the next event
// within one pass, a counter at 1, or a skip above the bound).
extern uint64_t g_idle_note_checks;
extern uint64_t g_idle_skip_refusals;
