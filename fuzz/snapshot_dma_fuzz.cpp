// DMA records: channel 0 part-way through feeding the MDEC its tables; after
// an accepted record every channel's registers are read and a frame runs.
#include <cstring>

#include "fuzz/fuzz_snapshot.h"
#include "runtime/bus/memory.h"
#include "runtime/dma/dma_snapshot.h"

namespace {
void prepare() {
    std::memset(ram, 0, PSX_RAM_SIZE);
    psx_write_word(0x6000, 0x40000001);
    dma_write(0x1F8010F0, 0x08888888);
    dma_write(0x1F8010F4, 0x00FF0000 | 0x00800000);
    dma_write(0x1F801080, 0x6000);
    dma_write(0x1F801084, 0x00010021);
    dma_write(0x1F801088, 0x01000201);
    dma_advance(10);
}

void use() {
    for (int i = 0; i < 8; i++) {
        dma_cycles_to_irq(0xFFFFFFFFu);
        dma_cycles_to_internal_event();
        dma_advance(kFuzzFrameCycles / 8);
        for (int n = 0; n < 7; n++) dma_read(0x1F801088 + 16u * (uint32_t)n);
        dma_read(0x1F8010F4);
    }
    dma_write(0x1F8010F4, 0);
}
}  // namespace

PSX_FUZZ_SNAPSHOT_TARGET(dma, prepare, use)
