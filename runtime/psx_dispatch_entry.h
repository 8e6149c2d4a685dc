#pragma once
// The dispatcher as the rest of the execution engine calls it: the two
// entries, which run guest code through the active BIOS backend (whose
// entries run the dispatcher, runtime/psx_dispatch.h), and the dispatcher's
// state. Defined in psx_dispatch.cpp. Emulation thread only (BIOS thread
// fibers included).
#include <cstdint>

struct CPUState;

extern int g_psx_dispatch_depth;  // nesting of psx_dispatch_impl
extern int g_call_unit_depth;     // interpreter call units active on the host stack
extern int g_psx_call_bail;       // a nested call is being unwound to an outer level
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;
extern uint64_t g_psx_bail_flattened;
extern uint64_t g_dispatch_static_hits;  // calls through the BIOS table

// Runs guest code at address through the active backend until a generated
// function returns with pc 0 (no-op while no backend is active).
void psx_dispatch(CPUState *ctx, uint32_t address);
// Runs guest code until control comes back to expected_return on the same stack.
void psx_dispatch_call(CPUState *ctx, uint32_t address, uint32_t expected_return);
// A dispatch of address now, at this dispatch depth and with these registers,
// runs its game row's generated function after the row's entry check, and
// records nothing but its dispatch-tail entry and its lockstep entry count
// (no shortcut, trace, watch or note takes it). A polling loop's run-ahead
// writes those two for each dispatch it skips.
bool psx_dispatch_runs_plain_row(const CPUState *ctx, uint32_t address);
