#pragma once
// Stand-in BIOS shortcuts: records configure calls.
#include <utility>
#include <vector>

extern std::vector<std::pair<int, int>> g_bios_hle_configures;
