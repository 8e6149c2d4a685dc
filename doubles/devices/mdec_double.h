#pragma once
// Stand-in MDEC: records register accesses and the DMA words it takes or gives.
#include <cstdint>
#include <vector>

#include "doubles/io_access.h"

struct MdecDouble {
    std::vector<IoAccess> reads;
    std::vector<IoAccess> writes;
    uint32_t regs[2] = {};            // data port, control/status port
    int write_ready = 1;
    uint32_t accept_limit = 0xFFFFFFFFu;  // input words it still takes
    std::vector<uint32_t> dma_in;
    uint32_t run_calls = 0;           // mdec_dma_write_words calls
    uint32_t output_words = 0;        // output words available to channel 1
    uint32_t output_next = 0x1000;    // value of the next output word
    std::vector<IoAccess> debug;      // {kind 0-3 = in start, in end, out start, out end, addr}
    std::vector<uint32_t> debug_words;
};

extern MdecDouble g_mdec_double;
void mdec_double_reset();
