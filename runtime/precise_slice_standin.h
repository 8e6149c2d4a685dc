#pragma once
// Stand-in precise slicing / lockstep shadow: flags are plain variables; the
// hooks record what reaches them.
#include <cstdint>
#include <vector>

struct LsHookCall {
    uint32_t address;
    uint32_t size;
    uint32_t value;
    bool write;
};

struct PreciseSliceStandin {
    uint32_t replay_read_value = 0;  // what ls_read_hook answers in replay mode
    std::vector<LsHookCall> hooks;
    int slice_result = 0;            // answer of psx_slice_block_impl
    uint32_t slice_calls = 0;
};

extern PreciseSliceStandin g_precise_slice_standin;
void precise_slice_standin_reset();  // also clears g_ls_* flags
