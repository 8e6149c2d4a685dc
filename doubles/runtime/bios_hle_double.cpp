/*
 * Appends each configure call's two numbers, in order, to a global list.
 */
#include "doubles/runtime/bios_hle_double.h"

#include "runtime/bios_hle.h"

std::vector<std::pair<int, int>> g_bios_hle_configures;

void psx_bios_hle_configure(int calls, int skip) { g_bios_hle_configures.emplace_back(calls, skip); }
