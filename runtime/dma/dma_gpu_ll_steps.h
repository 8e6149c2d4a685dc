#pragma once
// The walker's steps over an operations type known at compile time, so a
// binding's operations are direct calls the compiler can inline: the GPU's
// walk steps one cycle at a time, and a table call per operation was most of
// its cost. dma_gpu_ll_advance runs the same steps over a DmaGpuLlOps table.
//
// Ops provides: resolve(address) -> address, read(address) -> word,
// observe(node, header), begin(node, words) -> int (0: do not emit),
// emit(address, word) and complete(limit_hit).
#include "runtime/dma/dma_gpu_ll.h"

namespace dma_gpu_ll_detail {

template <class Ops>
inline void end_walk(DmaGpuLinkedList *w, Ops &ops) {
    w->wait = 0;
    w->active = 0;
    w->phase = 0;
    ops.complete(w->limit_hit != 0);
}

template <class Ops>
inline void stop_walk(DmaGpuLinkedList *w, Ops &ops) {
    w->limit_hit = 1;
    w->active = 0;
    w->phase = 0;
    ops.complete(1);
}

// Moves to the next node after the current one, or ends the list at its end
// marker. Returns false when the walk ended.
template <class Ops>
inline bool next_node(DmaGpuLinkedList *w, Ops &ops) {
    if (w->next_addr == kDmaGpuLlEnd) {
        end_walk(w, ops);
        return false;
    }
    w->node_addr = ops.resolve(w->next_addr);
    w->wait = 1;
    return true;
}

// Phase 1: reads the header. Returns true when the node start follows in the
// same cycle (a node with payload words).
template <class Ops>
inline bool read_header(DmaGpuLinkedList *w, Ops &ops) {
    if (w->nodes >= w->node_limit) {
        stop_walk(w, ops);
        return false;
    }
    const uint32_t node = ops.resolve(w->node_addr);
    w->node_addr = node;
    const uint32_t header = ops.read(node);
    ops.observe(node, header);
    w->nodes++;
    w->words_total++;
    w->node_words = header >> 24;
    w->word_index = 0;
    w->next_addr = header & 0xFFFFFF;
    if (w->node_words) {
        w->phase = 2;
        w->emit = 1;
        return true;
    }
    w->rank = w->rank < 0 ? 0 : w->rank + 1;
    w->emit = ops.begin(node, 0) != 0;
    next_node(w, ops);
    return false;
}

// Phase 3: steps one payload word.
template <class Ops>
inline void payload_word(DmaGpuLinkedList *w, Ops &ops) {
    const uint32_t index = w->word_index;
    const uint32_t address = ops.resolve(w->node_addr + 4 + 4 * index);
    if (w->emit) ops.emit(address, ops.read(address));
    w->word_index = index + 1;
    w->words_total++;
    if (index + 1 >= w->node_words) {
        if (!next_node(w, ops)) return;
        w->phase = 1;
        return;
    }
    w->wait = 1;
}

// One step of the current phase. Returns true when the next step follows in
// the same cycle (the start of a node right after its header).
template <class Ops>
inline bool step(DmaGpuLinkedList *w, Ops &ops) {
    switch (w->phase) {
        case 3: payload_word(w, ops); return false;
        case 1: return read_header(w, ops);
        case 2:
            w->emit = ops.begin(w->node_addr, w->node_words) != 0;
            w->phase = 3;
            w->wait = 1;
            return false;
        default: stop_walk(w, ops); return false;
    }
}

}  // namespace dma_gpu_ll_detail

// As dma_gpu_ll_advance, over `ops` (which has every operation).
template <class Ops>
inline void dma_gpu_ll_advance_with(DmaGpuLinkedList *w, uint32_t cycles, Ops &ops) {
    if (!w->active || cycles == 0) return;
    if (cycles < w->wait) {
        w->wait -= cycles;
        return;
    }
    cycles -= w->wait;
    w->wait = 0;
    for (;;) {
        const bool same_cycle = dma_gpu_ll_detail::step(w, ops);
        if (!w->active) return;
        if (same_cycle) continue;
        if (cycles == 0) return;  // the wait of 1 carries over to the next call
        cycles--;
        w->wait = 0;
    }
}
