#pragma once
// Stand-in for the widescreen engine's linked-list hooks the DMA walker calls.
#include <cstdint>
#include <vector>


// A node the walker reported: its address and its header or word count.
struct LinkedListNote {
    uint32_t address;
    uint32_t value;
    bool operator==(const LinkedListNote &) const = default;
};

struct GpuStandin {
    int ot_rank = -1;                 // ordering-table rank kept by the linked-list hooks
    uint32_t ws_begins = 0, ws_ends = 0, ws_prepasses = 0;
    uint32_t ws_prepass_start = 0;
    bool record_linked_list = true;    // the headless runner turns the per-node record off
    std::vector<LinkedListNote> ws_headers;  // {node address, header}
    std::vector<LinkedListNote> ws_nodes;    // {node address, word count}
};

extern GpuStandin g_gpu_standin;
void gpu_standin_reset();
