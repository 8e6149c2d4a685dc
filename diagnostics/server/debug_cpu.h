#pragma once
// The CPU record and guest function the diagnostics look at.
#include <cstdint>

struct CPUState;

// Set by debug_server_set_cpu before the first dispatch.
extern CPUState *debug_cpu_ptr;
// The CPU record the debug server and the crash reports read.
void debug_server_set_cpu(CPUState *cpu);
// General registers 31 and 29 of the registered CPU; 0 before registration.
uint32_t debug_guest_ra();
uint32_t debug_guest_sp();
// Guest address of the function currently running.
extern uint32_t g_debug_current_func_addr;
