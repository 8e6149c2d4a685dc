#pragma once
// DMA diagnostics for the debug server: a trace ring of channel starts,
// completions and DICR writes, linked-list walk statistics, and the log of
// CD-ROM loads by Setloc LBA.
#include <cstdint>

struct DmaGpuLinkedList;

struct DmaTraceRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;    // 0x53 start, 0x43 completion, 0x57 DICR write
    int32_t channel;  // -1 for DICR writes
    uint32_t words;
    uint32_t madr, bcr, chcr, dpcr;
    uint32_t dicr_before, dicr_after;
    uint32_t i_stat;
    uint32_t func_addr;
    uint32_t store_pc;
};
constexpr uint32_t kDmaTraceSize = 16384;

// A linked-list walk that a CHCR2 write with bit 24 clear stopped.
struct DmaGpuOtCancel {
    uint32_t pc;     // the guest store that cancelled it
    uint32_t chcr;   // the value it wrote
    uint32_t nodes;  // nodes and words the walk had sent
    uint32_t words;
    uint32_t cycles;  // guest cycles since the walk started
    uint32_t polls;   // CHCR2 reads during the walk
};

struct DmaGpuOtStats {
    uint64_t walks_started, restarts_ignored, walks_completed, walks_cancelled;
    uint32_t last_nodes, max_nodes, last_words, max_words;
    uint64_t last_cycles, max_cycles;
    uint64_t chcr2_reads;
    uint64_t polls_this_walk;   // CHCR2 reads while the current walk runs
    DmaGpuOtCancel cancels[8];  // the last cancelled walks, slot = cancel number mod 8
    uint32_t cancelled_count;
    uint32_t initiator_pc;  // the guest store that started the current (or last) walk
};

struct DmaDebugState {
    uint32_t dpcr, dicr;
    uint32_t madr[7], bcr[7], chcr[7];
    uint32_t async_remaining[3];  // MDEC in, MDEC out, CD-ROM
    uint32_t delayed_cycles_left[7];
    uint32_t walk_nodes, walk_words;
};

void dma_debug_reset();
void dma_gpu_ot_note_walk_start(uint64_t now);
void dma_gpu_ot_note_restart();
void dma_gpu_ot_note_walk_end(const DmaGpuLinkedList *walker, uint64_t now, bool cancelled);

void dma_debug_get_gpu_ot_stats(DmaGpuOtStats *out);
// Copies up to `max` records, oldest first; returns the number copied.
uint32_t dma_debug_get_trace(DmaTraceRecord *out, uint32_t max);
void dma_debug_clear_trace();
void dma_debug_get_state(DmaDebugState *out);

uint32_t cd_dma_log_get_total();
// An index not yet written or aged out of the 65,536-entry ring sets *lba to -1.
void cd_dma_log_get_entry(uint32_t index, int32_t *lba, uint32_t *start, uint32_t *length);

// CD-ROM DMA history: one record per channel-3 transfer, slot = sequence mod
// 8,192, with the drive's position at start and end and the transfer's first
// and last 16 words.
struct DmaCdromHistoryRecord {
    uint64_t seq;
    uint32_t first_frame, last_frame;
    uint32_t start_addr, final_addr;
    uint32_t words_requested, words_moved;
    uint32_t bcr, chcr, dpcr;
    uint32_t dicr_start, dicr_end, i_stat_start, i_stat_end;
    uint32_t func, pc;
    int32_t lba_start, sector_size_start, read_pos_start;
    int32_t lba_end, sector_size_end, read_pos_end;
    uint8_t mode, avail_start, avail_end, completed, first_count, last_count;
    uint32_t first_words[16];
    uint32_t last_words[16];  // oldest first once the transfer closed
};
constexpr uint32_t kDmaCdromHistorySize = 8192;
// Gives the ring (null before the first transfer or when it could not be had)
// and returns the records ever written.
uint64_t dma_debug_get_cdrom_history(const DmaCdromHistoryRecord **out);
void dma_debug_clear_cdrom_history();
