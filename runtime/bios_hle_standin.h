#pragma once
// Least form of the BIOS shortcuts: configure calls are recorded and armed
// against the active image's anchors; nothing is answered high-level yet.
#include <utility>
#include <vector>

extern std::vector<std::pair<int, int>> g_bios_hle_configures;
