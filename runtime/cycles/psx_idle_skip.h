#pragma once
// The idle-loop skip: at every interrupt check it looks for a guest loop that
// only waits, and skips its cycles to the next event the guest could observe.
#include <cstdint>

struct CPUState;

extern int g_idle_skip_enabled;   // -1 = PSX_IDLE_SKIP not read yet
extern int g_idle_note_suppress;  // set while compiled overlay code runs
extern uint64_t g_idle_skip_cycles;
extern uint64_t g_idle_skip_count;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

// Called at every interrupt check.
int psx_idle_skip_is_enabled();
void psx_idle_note_check(CPUState *ctx, uint32_t pc);
uint32_t psx_idle_cycles_to_next_observable_event();

// Forgets the idle candidate (after a state restore); last cycle = cycle.
void psx_idle_forget(uint64_t cycle);
// What the skip looked at: checks that reached its loop detection, and times a
// loop held its pattern long enough but no skip was planned (the next event
// within one pass, a counter at 1, or a skip above the bound).
extern uint64_t g_idle_note_checks;
extern uint64_t g_idle_skip_refusals;
