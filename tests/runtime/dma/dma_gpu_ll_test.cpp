// The linked-list walker on its own, driven through a recording operations table.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "runtime/dma/dma_gpu_ll.h"

namespace {

// Runs the linked-list walker against a memory and a word sink that exist only in this struct. The
// operations table hands the walker plain functions whose void pointer is the struct: reads come
// from a sparse map, while node starts, emitted words and completions are recorded. Each test
// starts a walk with a head address and a node limit, advances it by cycles, then compares the
// record and the walker's own fields.
struct Fake {
    std::map<uint32_t, uint32_t> mem;
    std::vector<std::pair<uint32_t, uint32_t>> emitted;
    std::vector<uint32_t> begun;  // word counts passed to begin_node
    int skip_nodes_with_words = 0;
    int completions = 0;
    int last_limit_hit = -1;
};

// An address that no test filled reads as 0, because the map's index operator inserts a zero
// entry.
uint32_t read_word(void *u, uint32_t a) { return static_cast<Fake *>(u)->mem[a]; }
void emit_word(void *u, uint32_t a, uint32_t w) { static_cast<Fake *>(u)->emitted.push_back({a, w}); }
int begin_node(void *u, uint32_t, uint32_t words) {
    auto *f = static_cast<Fake *>(u);
    f->begun.push_back(words);
    // Returns 0, refusing the payload, just when the switch is on and the node has words; an empty
    // node gets 1 either way.
    return !(f->skip_nodes_with_words && words);
}
void complete(void *u, int limit_hit) {
    auto *f = static_cast<Fake *>(u);
    f->completions++;
    f->last_limit_hit = limit_hit;
}

const DmaGpuLlOps kOps = {nullptr, read_word, nullptr, begin_node, emit_word, complete};

TEST(DmaGpuLlTest, PayloadWordsFollowTheHeaderCycleByCycle) {
    Fake f;
    f.mem[0x100] = 0x03FFFFFF;
    f.mem[0x104] = 1;
    f.mem[0x108] = 2;
    f.mem[0x10C] = 3;
    DmaGpuLinkedList w;
    dma_gpu_ll_start(&w, 0x100, 16);
    // The header takes the first cycle and emits nothing, so the emitted count lags the cycle
    // number by one.
    const size_t expect[] = {0, 1, 2, 3};
    for (size_t cycle = 0; cycle < 4; cycle++) {
        dma_gpu_ll_advance(&w, 1, &kOps, &f);
        EXPECT_EQ(f.emitted.size(), expect[cycle]) << "after cycle " << cycle + 1;
    }
    EXPECT_EQ(f.emitted[2], (std::pair<uint32_t, uint32_t>{0x10C, 3}));
    EXPECT_EQ(f.completions, 1);
    EXPECT_EQ(f.last_limit_hit, 0);
    EXPECT_EQ(w.words_total, 4u);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 0xFFFFFFFFu);
}

TEST(DmaGpuLlTest, RankCountsEmptyNodesAndBeginNodeCanSuppressPayload) {
    Fake f;
    f.skip_nodes_with_words = 1;
    f.mem[0x100] = 0x00000200;
    f.mem[0x200] = 0x00000300;
    f.mem[0x300] = 0x02FFFFFF;
    DmaGpuLinkedList w;
    dma_gpu_ll_start(&w, 0x100, 16);
    dma_gpu_ll_advance(&w, 2, &kOps, &f);
    // Two cycles read two empty headers; the rank counts from 0, so the second node is 1.
    EXPECT_EQ(w.rank, 1);
    dma_gpu_ll_advance(&w, 100, &kOps, &f);
    EXPECT_TRUE(f.emitted.empty()) << "begin_node said no";
    EXPECT_EQ(f.begun, (std::vector<uint32_t>{0, 0, 2}));
    // Three headers plus the two refused words.
    EXPECT_EQ(w.words_total, 5u) << "payload words are still stepped";
}

TEST(DmaGpuLlTest, WaitAndIdleCases) {
    Fake f;
    f.mem[0] = 0x00000000;  // node 0 links to itself
    DmaGpuLinkedList w;
    dma_gpu_ll_start(&w, 0, 3);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 1u);
    w.wait = 0;
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 1u) << "a wait of 0 reads as 1";
    w.wait = 1;
    // The complete slot is filled, yet the final count of 2 shows that this call did not reach it.
    const DmaGpuLlOps no_read = {nullptr, nullptr, nullptr, nullptr, nullptr, complete};
    dma_gpu_ll_advance(&w, 5, &no_read, &f);
    EXPECT_EQ(w.nodes, 0u) << "no read_word slot: nothing happens";
    dma_gpu_ll_advance(&w, 10, &kOps, &f);
    EXPECT_EQ(f.last_limit_hit, 1) << "three headers, then the limit";
    EXPECT_EQ(w.nodes, 3u);
    // Revives the finished walk by hand to reach the branch for an invalid phase.
    w.active = 1;
    w.phase = 7;
    dma_gpu_ll_advance(&w, 1, &kOps, &f);
    EXPECT_EQ(f.completions, 2);
    EXPECT_EQ(w.limit_hit, 1) << "a bad phase stops like the limit";
}

}  // namespace
