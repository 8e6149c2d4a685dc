// MDEC records: a decode waiting for its data; after an accepted record the
// decoder takes blocks by DMA and hands its output back.
#include "fuzz/fuzz_snapshot.h"

namespace {
constexpr uint32_t kData = 0x1F801820u, kCtrl = 0x1F801824u;

void prepare() {
    mdec_write(kCtrl, 0x60000000);
    mdec_write(kData, 0x30000008);  // decode 15-bit, 8 words
    mdec_write(kData, 0xFE000000 | 0x0004);
}

void use() {
    for (int i = 0; i < 8; i++) mdec_read(kData);
    static const uint32_t block[] = {0xFE000400u, 0x0400FE00u, 0xFE00FE00u, 0x0001FE00u};
    for (int i = 0; i < 12 && mdec_dma_write_ready(); i++) mdec_dma_write_word(block[i % 4]);
    uint32_t out[64];
    mdec_dma_read_words(out, 64);
    mdec_read(kCtrl);
    mdec_write(kData, 0x40000001);  // quant tables
    for (int i = 0; i < 16 && mdec_dma_write_ready(); i++) mdec_dma_write_word(0x01010101);
    mdec_write(kData, 0x38000004);
    for (int i = 0; i < 4 && mdec_dma_write_ready(); i++) mdec_dma_write_word(0xFE00FE00u);
    mdec_dma_read_words(out, 64);
    mdec_read(kCtrl);
}
}  // namespace

PSX_FUZZ_SNAPSHOT_TARGET(mdec, prepare, use)
