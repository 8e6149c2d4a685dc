#pragma once
// Stand-in GPU: records port words, VBlank calls and the widescreen linked-list hooks.
#include <cstdint>
#include <vector>

#include "doubles/io_access.h"

struct GpuDouble {
    std::vector<IoAccess> gp0;        // {source address, word}
    std::vector<uint32_t> gp1;
    int32_t gp0_source = -1;
    uint32_t gpuread_value = 0;       // gpu_read_gpuread answers this, then adds gpuread_step
    uint32_t gpuread_step = 0;
    uint32_t gpustat_value = 0x1C000000;
    uint32_t vblank_ticks = 0;
    uint32_t flushes = 0;
    uint32_t clear_deferred = 0;
    int ot_rank = -1;                 // ordering-table rank kept by the linked-list hooks
    uint32_t ws_begins = 0, ws_ends = 0, ws_prepasses = 0;
    uint32_t ws_prepass_start = 0;
    std::vector<IoAccess> ws_headers;  // {node address, header}
    std::vector<IoAccess> ws_nodes;    // {node address, word count}
    void (*on_vblank)() = nullptr;     // called from gpu_vblank_tick when set
};

extern GpuDouble g_gpu_double;
void gpu_double_reset();
