#pragma once
// Stand-in for the widescreen engine's linked-list hooks the DMA walker calls.
#include <cstdint>
#include <vector>

#include "doubles/io_access.h"

struct GpuDouble {
    int ot_rank = -1;                 // ordering-table rank kept by the linked-list hooks
    uint32_t ws_begins = 0, ws_ends = 0, ws_prepasses = 0;
    uint32_t ws_prepass_start = 0;
    bool record_linked_list = true;    // the headless runner turns the per-node record off
    std::vector<IoAccess> ws_headers;  // {node address, header}
    std::vector<IoAccess> ws_nodes;    // {node address, word count}
};

extern GpuDouble g_gpu_double;
void gpu_double_reset();
