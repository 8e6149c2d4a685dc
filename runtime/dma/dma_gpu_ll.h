#pragma once
// GPU linked-list walker: steps a display list in RAM over guest time, one
// cycle per header and one per payload word. It knows nothing of the bus or
// the GPU; an operations table supplies both. Emulation thread only.
#include <cstdint>

struct DmaGpuLinkedList {
    uint8_t active;
    uint8_t phase;      // 1 read header, 2 start node, 3 step payload word; 0 idle
    uint8_t emit;       // the current node's payload words are sent
    uint8_t limit_hit;  // stopped at the node limit or in a bad phase
    uint32_t start_addr;
    uint32_t node_addr;
    uint32_t next_addr;
    uint32_t node_words;
    uint32_t word_index;
    uint32_t wait;   // cycles until the next step
    uint32_t nodes;  // headers read in this walk
    uint32_t node_limit;
    uint32_t words_total;
    int32_t rank;  // -1 until the first empty node, then empty nodes passed - 1
};

// Each slot receives the opaque user value first. Every slot but read_word may
// be empty (begin_node empty means "emit").
struct DmaGpuLlOps {
    uint32_t (*resolve_address)(void *user, uint32_t address);
    uint32_t (*read_word)(void *user, uint32_t address);
    void (*observe_header)(void *user, uint32_t node_addr, uint32_t header);
    int (*begin_node)(void *user, uint32_t node_addr, uint32_t word_count);
    void (*emit_word)(void *user, uint32_t address, uint32_t word);
    void (*complete)(void *user, int limit_hit);
};

constexpr uint32_t kDmaGpuLlEnd = 0xFFFFFF;  // next-node address that ends a list

void dma_gpu_ll_start(DmaGpuLinkedList *walker, uint32_t start, uint32_t node_limit);
void dma_gpu_ll_cancel(DmaGpuLinkedList *walker);
// 0xFFFFFFFF when idle, else the wait (at least 1).
uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLinkedList *walker);
void dma_gpu_ll_advance(DmaGpuLinkedList *walker, uint32_t cycles, const DmaGpuLlOps *ops, void *user);
