// Diagnostic counters of cycle accounting: while the switch is set, the
// device service counts its calls. They change nothing the guest sees.
#include "runtime/cycles/psx_cycles.h"

int g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;
