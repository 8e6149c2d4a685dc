#pragma once
// The dispatcher: turns guest addresses into calls of generated functions,
// a trampoline so guest call depth never grows the host stack.
// Emulation thread only (BIOS thread fibers included).
#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/psx_dispatch_tables.h"

extern int g_psx_dispatch_depth;  // nesting of psx_dispatch_impl
extern int g_call_unit_depth;     // interpreter call units active on the host stack
extern int g_psx_call_bail;       // a nested call is being unwound to an outer level
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;
extern uint64_t g_psx_bail_flattened;
extern uint64_t g_dispatch_static_hits;     // calls through the BIOS table
extern uint32_t g_debug_current_func_addr;  // last table key called
// BIOS shortcut hook: non-zero when it answered the call at the (physical) address.
extern int (*g_psx_bios_hle_hook)(CPUState *ctx, uint32_t address);

// Runs guest code at address through the active backend until a generated
// function returns with pc 0 (no-op while no backend is active).
void psx_dispatch(CPUState *ctx, uint32_t address);
// Runs guest code until control comes back to expected_return on the same stack.
void psx_dispatch_call(CPUState *ctx, uint32_t address, uint32_t expected_return);
// The dispatcher itself (the backends' entries call it).
void psx_dispatch_impl(CPUState *ctx, uint32_t address, uint32_t expected_return);
