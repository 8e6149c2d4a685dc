#include "runtime/dma/dma_gpu_ll.h"

void dma_gpu_ll_start(DmaGpuLinkedList *w, uint32_t start, uint32_t node_limit) {
    *w = DmaGpuLinkedList{};
    w->active = 1;
    w->phase = 1;
    w->wait = 1;
    w->node_limit = node_limit;
    w->rank = -1;
    w->start_addr = w->node_addr = start;
}

void dma_gpu_ll_cancel(DmaGpuLinkedList *w) { *w = DmaGpuLinkedList{}; }

uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLinkedList *w) {
    if (!w->active) return 0xFFFFFFFFu;
    return w->wait ? w->wait : 1;
}

namespace {

uint32_t resolve(const DmaGpuLlOps *ops, void *user, uint32_t address) {
    return ops->resolve_address ? ops->resolve_address(user, address) : address;
}

void end_walk(DmaGpuLinkedList *w, const DmaGpuLlOps *ops, void *user) {
    w->wait = 0;
    w->active = 0;
    w->phase = 0;
    if (ops->complete) ops->complete(user, w->limit_hit != 0);
}

void stop_walk(DmaGpuLinkedList *w, const DmaGpuLlOps *ops, void *user) {
    w->limit_hit = 1;
    w->active = 0;
    w->phase = 0;
    if (ops->complete) ops->complete(user, 1);
}

// Moves to the next node, or ends the list at its end marker.
void next_node(DmaGpuLinkedList *w, const DmaGpuLlOps *ops, void *user) {
    if (w->next_addr == kDmaGpuLlEnd) {
        end_walk(w, ops, user);
        return;
    }
    w->phase = 1;
    w->node_addr = resolve(ops, user, w->next_addr);
    w->wait = 1;
}

// One step of the current phase. Returns true when the next step follows in
// the same cycle (the start of a node right after its header).
bool step(DmaGpuLinkedList *w, const DmaGpuLlOps *ops, void *user) {
    switch (w->phase) {
        case 1: {
            if (w->nodes >= w->node_limit) {
                stop_walk(w, ops, user);
                return false;
            }
            w->node_addr = resolve(ops, user, w->node_addr);
            uint32_t header = ops->read_word(user, w->node_addr);
            if (ops->observe_header) ops->observe_header(user, w->node_addr, header);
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
            w->emit = ops->begin_node ? ops->begin_node(user, w->node_addr, 0) != 0 : 1;
            if (w->next_addr == kDmaGpuLlEnd) {
                end_walk(w, ops, user);
                return false;
            }
            w->node_addr = resolve(ops, user, w->next_addr);
            w->wait = 1;
            return false;
        }
        case 2:
            w->emit = ops->begin_node ? ops->begin_node(user, w->node_addr, w->node_words) != 0 : 1;
            w->phase = 3;
            w->wait = 1;
            return false;
        case 3: {
            uint32_t address = resolve(ops, user, w->node_addr + 4 + 4 * w->word_index);
            if (w->emit) {
                uint32_t word = ops->read_word(user, address);
                if (ops->emit_word) ops->emit_word(user, address, word);
            }
            w->word_index++;
            w->words_total++;
            if (w->word_index >= w->node_words) {
                next_node(w, ops, user);
                if (!w->active) return false;
            }
            w->wait = 1;
            return false;
        }
        default: stop_walk(w, ops, user); return false;
    }
}

}  // namespace

void dma_gpu_ll_advance(DmaGpuLinkedList *w, uint32_t cycles, const DmaGpuLlOps *ops, void *user) {
    if (!w->active || cycles == 0 || !ops || !ops->read_word) return;
    if (cycles < w->wait) {
        w->wait -= cycles;
        return;
    }
    cycles -= w->wait;
    w->wait = 0;
    for (;;) {
        bool same_cycle = step(w, ops, user);
        if (!w->active) return;
        if (same_cycle) continue;
        if (cycles == 0) return;  // the wait of 1 carries over to the next call
        cycles--;
        w->wait = 0;
    }
}
