#pragma once
// DMA controller state shared by its source files.
#include <cstdint>

#include "runtime/dma/dma_gpu_ll.h"

struct DmaChannel {
    uint32_t madr;
    uint32_t bcr;  // BS low 16 bits, BA high 16 bits
    uint32_t chcr;
};

// A transfer that moves over time (MDEC in/out, CD-ROM).
struct DmaAsync {
    uint8_t active;
    uint8_t started;  // the MDEC was told that the transfer started
    uint32_t total_words;
    uint32_t remaining_words;
    uint32_t credit;      // cycles not yet spent on words
    uint32_t start_addr;  // CD-ROM only
};

// Credit beyond the words left is never spent (a transfer starts from a fresh
// record): holding it at that bound keeps a saved record equal to the one a
// restore gives back.
inline void dma_clamp_credit(DmaAsync &a, uint32_t cost) {
    const uint64_t most = uint64_t(cost) * a.remaining_words;
    if (a.credit > most) a.credit = uint32_t(most);
}

// Data already moved; completion due after cycles_left more cycles.
struct DmaDelayed {
    uint8_t active;
    uint32_t words;
    uint32_t cycles_left;
};

// Cycles per word of the asynchronous transfers (estimates; the drive's FIFO
// gives one word a cycle).
constexpr uint32_t kMdecInCostPerWord = 1;
constexpr uint32_t kMdecOutCostPerWord = 14;
constexpr uint32_t kCdromCostPerWord = 1;
// No transfer moves more than all of RAM (2 MiB in words).
constexpr uint32_t kDmaMaxTransferWords = 0x80000;

struct DmaState {
    DmaChannel channels[7];
    uint32_t dpcr;
    uint32_t dicr;  // as stored: bit 31 is computed on read
    DmaAsync mdec_async[2];
    DmaAsync cdrom_async;
    DmaDelayed delayed_complete[7];
    DmaGpuLinkedList gpu_linked_list;
};

extern DmaState g_dma;

// Channel numbers and register bits.
enum : int { kDmaMdecIn = 0, kDmaMdecOut = 1, kDmaGpu = 2, kDmaCdrom = 3, kDmaSpu = 4, kDmaPio = 5, kDmaOtc = 6 };
inline uint32_t dma_mdec_cost_per_word(int m) { return m == kDmaMdecIn ? kMdecInCostPerWord : kMdecOutCostPerWord; }
constexpr uint32_t kChcrFromRam = 1u << 0;
constexpr uint32_t kChcrStepBack = 1u << 1;
constexpr uint32_t kChcrBusy = 1u << 24;
constexpr uint32_t kChcrTrigger = 1u << 28;
constexpr uint32_t kDicrForce = 1u << 15;
constexpr uint32_t kDicrMaster = 1u << 23;
constexpr uint32_t kDmaRamMask = 0x1FFFFC;
constexpr uint32_t kDmaLinkedListNodeLimit = 0x40000;
constexpr int kDmaIrqLine = 3;

inline bool dma_channel_enabled(int n) { return (g_dma.dpcr >> (4 * n + 3)) & 1; }
inline bool dma_channel_running(int n) { return (g_dma.channels[n].chcr & kChcrBusy) && dma_channel_enabled(n); }
inline uint32_t dma_step(uint32_t a, uint32_t chcr) { return ((chcr & kChcrStepBack) ? a - 4 : a + 4) & kDmaRamMask; }
inline uint32_t dma_dicr_flags(uint32_t dicr) { return (dicr >> 24) & 0x7F; }
// DICR bit 31: force, or master enable with any flag.
inline bool dma_dicr_irq(uint32_t dicr) {
    return (dicr & kDicrForce) || ((dicr & kDicrMaster) && dma_dicr_flags(dicr));
}

// Completion: clears the busy bits, sets the channel's flag and raises line 3
// on the rising edge of DICR bit 31.
void dma_complete_transfer(int n);
// A CHCR write with bit 24 clear: no completion, no interrupt.
void dma_cancel_transfer(int n);
void dma_try_execute(int n);
// Moves the MDEC and CD-ROM channels by c cycles.
void dma_mdec_step(int m, uint32_t c);
void dma_cdrom_step(uint32_t c);
// The GPU linked-list walk: start, advance (bus context set), cancel, and
// channel 2's completion when the walk ends.
void dma_gpu_ll_walk_start();
void dma_gpu_ll_complete_channel(int limit_hit);
void dma_gpu_ll_walk_advance(uint32_t c);
void dma_gpu_ll_walk_cancel();

// Bus context while a channel moves data.
void dma_note_initiator(int n);  // the store that starts channel n
void dma_enter_channel(int n, uint32_t madr);
void dma_leave_channel();

// Diagnostics.
void dma_trace_record(uint32_t kind, int n, uint32_t words, uint32_t dicr_before);
void dma_count_chcr2_read();
void cd_dma_log_append(int32_t lba, uint32_t start, uint32_t length);
// The CD-ROM DMA history's recording points (runtime/dma/dma_cdrom_history.cpp).
void dma_cdrom_history_begin(uint32_t address, uint32_t words);
void dma_cdrom_history_word(uint32_t word);
void dma_cdrom_history_end(uint32_t final_address, int completed);
