#pragma once
// Stand-in SPU: records register accesses and DMA words.
#include <cstdint>
#include <vector>

#include "doubles/io_access.h"

struct SpuDouble {
    std::vector<IoAccess> reads;
    std::vector<IoAccess> writes;
    uint32_t read_value = 0;
    uint32_t ctrl = 0;               // SPUCNT
    std::vector<uint32_t> dma_in;    // words written by DMA
    uint32_t dma_out_next = 0;       // spu_dma_read answers this, then adds 1
    std::vector<IoAccess> trace;     // audio_trace_event {type, value}
    std::vector<uint32_t> trace_args;
};

extern SpuDouble g_spu_double;
void spu_double_reset();
