/*
 * Runs the linked-list walker through a table of function pointers by adapting the table to the
 * shared step templates, with all progress kept in the caller's walker.
 */
#include "runtime/dma/dma_gpu_ll.h"

#include "runtime/dma/dma_gpu_ll_steps.h"

void dma_gpu_ll_start(DmaGpuLinkedList *w, uint32_t start, uint32_t node_limit) {
    *w = DmaGpuLinkedList{};
    w->active = 1;
    w->phase = 1;
    // The first header is read one cycle after the start.
    w->wait = 1;
    w->node_limit = node_limit;
    w->rank = -1;
    w->start_addr = w->node_addr = start;
}

// The complete operation is not called, and the node and word counts are lost.
void dma_gpu_ll_cancel(DmaGpuLinkedList *w) { *w = DmaGpuLinkedList{}; }

uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLinkedList *w) {
    if (!w->active) return 0xFFFFFFFFu;
    // Never zero for an active walk, so the next event always lies ahead.
    return w->wait ? w->wait : 1;
}

namespace {

// A DmaGpuLlOps table as the steps' operations: empty slots are skipped
// (an empty begin_node means "emit").
struct TableOps {
    const DmaGpuLlOps *t;
    void *user;
    uint32_t resolve(uint32_t address) { return t->resolve_address ? t->resolve_address(user, address) : address; }
    uint32_t read(uint32_t address) { return t->read_word(user, address); }
    void observe(uint32_t node, uint32_t header) {
        if (t->observe_header) t->observe_header(user, node, header);
    }
    int begin(uint32_t node, uint32_t words) { return t->begin_node ? t->begin_node(user, node, words) : 1; }
    void emit(uint32_t address, uint32_t word) {
        if (t->emit_word) t->emit_word(user, address, word);
    }
    void complete(int limit_hit) {
        if (t->complete) t->complete(user, limit_hit);
    }
};

}  // namespace

void dma_gpu_ll_advance(DmaGpuLinkedList *w, uint32_t cycles, const DmaGpuLlOps *ops, void *user) {
    // read_word is the one slot called without a check; without it the walk stays where it is.
    if (!ops || !ops->read_word) return;
    TableOps table{ops, user};
    dma_gpu_ll_advance_with(w, cycles, table);
}
