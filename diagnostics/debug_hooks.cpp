// The CPU record the diagnostics read, and the guest register getters.
#include "diagnostics/debug_cpu.h"
#include "runtime/cpu_state.h"

CPUState *debug_cpu_ptr = nullptr;
void debug_server_set_cpu(CPUState *cpu) { debug_cpu_ptr = cpu; }
uint32_t debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->r[31] : 0; }
uint32_t debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->r[29] : 0; }
