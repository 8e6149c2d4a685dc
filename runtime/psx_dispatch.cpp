// The dispatcher loop and its bail rules.
#include "runtime/psx_dispatch.h"

int g_psx_dispatch_depth = 0;
int g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
uint64_t g_dispatch_static_hits = 0;
uint32_t g_debug_current_func_addr = 0;
int (*g_psx_bios_hle_hook)(CPUState *ctx, uint32_t address) = nullptr;
