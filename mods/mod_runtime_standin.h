#pragma once
// Steerable stand-in for the mod runtime's disc sector patcher.
#include <cstdint>
#include <vector>

struct ModRuntimeStandin {
    uint32_t patch_calls = 0;
    uint32_t last_lba = 0;
    int last_kind = -1;
    int last_length = 0;
    // When set, the patcher writes `patch_byte` at `patch_offset` of every sector.
    bool patch_enabled = false;
    int patch_offset = 0;
    uint8_t patch_byte = 0;
    std::vector<uint32_t> function_entries;  // pc of each psx_mod_function_entry
    uint32_t savestate_loads = 0;             // mod_runtime_on_savestate_loaded calls
};

extern ModRuntimeStandin g_mod_runtime_standin;
void mod_runtime_standin_reset();
