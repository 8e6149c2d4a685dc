#pragma once
// Steerable stand-in for the plug-ins' function-entry hooks: records the calls.
#include <cstdint>
#include <vector>

struct ModRuntimeStandin {
    std::vector<uint32_t> function_entries;  // pc of each psx_mod_function_entry
};

extern ModRuntimeStandin g_mod_runtime_standin;
void mod_runtime_standin_reset();
