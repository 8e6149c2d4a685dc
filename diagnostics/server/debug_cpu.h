#pragma once
// The registration of the CPU record the diagnostics look at (debug_cpu_ptr
// and the register getters are in diagnostics/debug_hooks.h; the guest
// function running is runtime/psx_dispatch.h's g_debug_current_func_addr).
#include <cstdint>

#include "diagnostics/debug_hooks.h"

struct CPUState;

// The CPU record the debug server and the crash reports read.
void debug_server_set_cpu(CPUState *cpu);
