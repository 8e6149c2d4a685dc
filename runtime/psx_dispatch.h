#pragma once
// The dispatcher: turns guest addresses into calls of generated functions,
// a trampoline so guest call depth never grows the host stack. Its entries and
// state as the rest of the execution engine uses them are in
// runtime/psx_dispatch_entry.h. Emulation thread only (BIOS thread fibers
// included).
#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/psx_dispatch_entry.h"
#include "runtime/psx_dispatch_tables.h"

// BIOS shortcut hook: non-zero when it answered the call at the (physical) address.
extern int (*g_psx_bios_hle_hook)(CPUState *ctx, uint32_t address);

// The dispatcher itself (the backends' entries call it).
void psx_dispatch_impl(CPUState *ctx, uint32_t address, uint32_t expected_return);
