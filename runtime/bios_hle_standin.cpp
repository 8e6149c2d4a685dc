#include "runtime/bios_hle_standin.h"

#include "runtime/bios_hle.h"
#include "platform/standin_log.h"

std::vector<std::pair<int, int>> g_bios_hle_configures;

void psx_bios_hle_configure(int calls, int skip) { standin_log(g_bios_hle_configures, {calls, skip}); }
