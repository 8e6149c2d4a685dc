// Starting a DMA channel: the per-channel work of a CHCR write with bit 24.
#include <cstdio>

#include "devices/audio/audio_trace.h"
#include "devices/mdec/mdec.h"
#include "devices/spu/spu.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom/cdrom.h"
#include "gpu/processor/gpu.h"
#include "runtime/bus/memory.h"
#include "runtime/dma/dma_internal.h"

namespace {

constexpr uint32_t kSpuCyclesPerWord = 48;
constexpr int kEventStart = 5;
constexpr int kEventStartAux = 9;
constexpr int kDmaDataEvent = 8;
constexpr uint32_t kTraceStart = 0x53;

uint32_t block_size(const DmaChannel &ch) { return ch.bcr & 0xFFFF; }
uint32_t block_count(const DmaChannel &ch) { return ch.bcr >> 16; }
// A block size of zero stands for 0x10000 words.
uint32_t bs_or_max(const DmaChannel &ch) { return block_size(ch) ? block_size(ch) : 0x10000; }

// Sync mode as the channel understands it: only channel 2 knows linked lists;
// modes a channel does not know behave like 0.
uint32_t sync_mode(int n, const DmaChannel &ch) {
    // Mode 2 on the SPU channel, or mode 3 on any channel, comes out as 0.
    uint32_t mode = (ch.chcr >> 9) & 3;
    if (mode == 1) return 1;
    return (mode == 2 && n == kDmaGpu) ? 2 : 0;
}

// In mode 1, a BCR of 0x00100020 gives 0x20 * 0x10 = 0x200 words, and a zero block count is taken
// as one. The CD-ROM with a zero block size asks the drive for the length instead.
uint64_t transfer_words(int n, const DmaChannel &ch) {
    if (n == kDmaCdrom && block_size(ch) == 0) return (uint32_t)cdrom_dma_sector_word_count();
    if (sync_mode(n, ch) == 1) return (uint64_t)bs_or_max(ch) * (block_count(ch) ? block_count(ch) : 1);
    return bs_or_max(ch);
}

void check_length(int n, const DmaChannel &ch, uint64_t words) {
    // The other cases are bounded by bs_or_max at 0x10000 words, well under the limit of 0x80000.
    if (!(sync_mode(n, ch) == 1 || (n == kDmaCdrom && block_size(ch) == 0))) return;
    if (words <= kDmaMaxTransferWords) return;
    char msg[160];
    std::snprintf(msg, sizeof msg, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", n,
                  (unsigned)words, ch.madr, ch.bcr, ch.chcr);
    psx_fatal_halt(msg);
}

void complete_now(int n) { dma_complete_transfer(n); }

// Nothing here clears the busy bit, so the channel still reads as busy after its data has moved.
void delay_completion(int n, uint32_t words, uint32_t cycles) { g_dma.delayed_complete[n] = {1, words, cycles}; }

void start_mdec(int n, uint32_t a, uint32_t words) {
    DmaAsync &rec = g_dma.mdec_async[n];
    if (rec.active) return;  // the running transfer continues
    // Only the record is set up here and no word moves. started stays 0 until the MDEC has been
    // told.
    rec = DmaAsync{1, 0, words, words, 0, 0};
    if (n == kDmaMdecIn)
        mdec_debug_dma_in_start(a);
    else
        mdec_debug_dma_out_start(a);
    rec.started = 1;
}

void start_gpu(DmaChannel &ch, uint32_t a) {
    uint32_t mode = sync_mode(kDmaGpu, ch);
    bool from_ram = ch.chcr & kChcrFromRam;
    if (mode == 2 && from_ram) {
        // The walk spends guest time and completes the channel itself when the list ends, so no
        // delayed completion is set.
        dma_gpu_ll_walk_start();
        return;
    }
    // Reading from the GPU moves data only in mode 1. The other modes complete at once and leave
    // MADR and RAM as they were.
    if (!from_ram && mode != 1) {
        complete_now(kDmaGpu);
        return;
    }
    uint32_t k = mode == 1 ? block_size(ch) * block_count(ch) : bs_or_max(ch);
    for (uint32_t i = 0; i < k; i++) {
        if (from_ram) {
            uint32_t w = psx_read_word(a);
            // The source address is given before the word it belongs to.
            gpu_set_gp0_source((int32_t)a);
            gpu_write_gp0(w);
        } else {
            psx_write_word(a, gpu_read_gpuread());
        }
        a = dma_step(a, ch.chcr);
    }
    ch.madr = a;
    // In mode 1 a zero block size or count makes the product zero, so there is no transfer time to
    // wait for.
    if (k == 0) {
        complete_now(kDmaGpu);
        return;
    }
    delay_completion(kDmaGpu, k, k);  // one cycle per word
    event_ring_record_aux(kDmaDataEvent, kDmaGpu, ch.chcr);
}

void start_cdrom(DmaChannel &ch, uint32_t a) {
    if (ch.chcr & kChcrFromRam) {
        ch.chcr &= ~(kChcrBusy | kChcrTrigger);  // the drive takes no data: nothing happens
        return;
    }
    DmaAsync &rec = g_dma.cdrom_async;
    // Starting again during a transfer keeps its progress and its open history record.
    if (rec.active) return;
    uint32_t words = (uint32_t)transfer_words(kDmaCdrom, ch);
    rec = DmaAsync{1, 0, words, words, 0, a};
    dma_cdrom_history_begin(a, words);
    // Reached only when the block size is zero and the drive reports no words. The history record
    // is opened and closed empty, and the async record is cleared before completion so that no
    // idle transfer stays active.
    if (words == 0) {
        dma_cdrom_history_end(a, 1);
        rec = DmaAsync{};
        g_dma.delayed_complete[kDmaCdrom] = DmaDelayed{};
        complete_now(kDmaCdrom);
    }
}

void start_spu(DmaChannel &ch, uint32_t a, uint32_t k) {
    uint64_t cycles = (uint64_t)kSpuCyclesPerWord * k;
    // Kept for the trace event, because a has moved past the data by then.
    uint32_t start = ch.madr & kDmaRamMask;
    bool from_ram = ch.chcr & kChcrFromRam;
    for (uint32_t i = 0; i < k; i++) {
        if (from_ram)
            spu_dma_write(psx_read_word(a));
        else
            psx_write_word(a, spu_dma_read());
        a = dma_step(a, ch.chcr);
    }
    audio_trace_event(from_ram ? 8 : 11, k, start);
    event_ring_record_aux(kDmaDataEvent, kDmaSpu, ch.chcr);
    ch.madr = a;
    // All words have moved already; 16 words, for example, hold the completion back by 16 * 48 =
    // 768 cycles. The 64-bit product is capped to fit the 32-bit counter.
    delay_completion(kDmaSpu, k, cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)cycles);
}

// Transfers towards RAM fill it with zeros, and completion follows at once without a delay.
void start_pio(DmaChannel &ch, uint32_t a, uint32_t k) {
    for (uint32_t i = 0; i < k; i++) {
        if (ch.chcr & kChcrFromRam)
            (void)psx_read_word(a);  // nothing behind the port takes the data
        else
            psx_write_word(a, 0);
        a = dma_step(a, ch.chcr);
    }
    ch.madr = a;
    complete_now(kDmaPio);
}

// Ordering-table clear: a backward chain ending in the end marker; MADR stays.
void start_otc(const DmaChannel &ch, uint32_t a) {
    uint32_t k = bs_or_max(ch);
    for (uint32_t i = 0; i < k; i++) {
        // With 4 words from 0x1000, the entries at 0x1000, 0xFFC and 0xFF8 each point 4 bytes
        // lower and the one at 0xFF4 gets the end marker. A single word is just the marker. The
        // direction and step bits of CHCR are not consulted.
        psx_write_word(a, i == k - 1 ? 0xFFFFFF : (a - 4) & 0xFFFFFF);
        a = (a - 4) & kDmaRamMask;
    }
    complete_now(kDmaOtc);
}

}  // namespace

// Does nothing unless the busy bit is set and DPCR enables the channel, so a start can be tried
// whenever either changes.
void dma_try_execute(int n) {
    DmaChannel &ch = g_dma.channels[n];
    if (!(ch.chcr & kChcrBusy) || !dma_channel_enabled(n)) return;
    ch.chcr &= ~kChcrTrigger;
    uint64_t words = transfer_words(n, ch);
    // Recorded before the length check, so a transfer that halts the machine is already in the
    // trace. For a linked list the word count comes from BCR, not from the list.
    dma_trace_record(kTraceStart, n, (uint32_t)words, g_dma.dicr);
    event_ring_record_aux(kEventStart, n, ch.chcr);
    event_ring_record_aux(kEventStartAux, n + 1, (uint32_t)words);
    check_length(n, ch, words);

    uint32_t a = ch.madr & kDmaRamMask;
    dma_note_initiator(n);
    dma_enter_channel(n, ch.madr);
    // The GPU, CD-ROM and ordering-table starts work out their own lengths. Each helper returns
    // here, so the bus context entered above is left on every path.
    switch (n) {
        case kDmaMdecIn:
        case kDmaMdecOut: start_mdec(n, a, (uint32_t)words); break;
        case kDmaGpu: start_gpu(ch, a); break;
        case kDmaCdrom: start_cdrom(ch, a); break;
        case kDmaSpu: start_spu(ch, a, (uint32_t)words); break;
        case kDmaPio: start_pio(ch, a, (uint32_t)words); break;
        default: start_otc(ch, a); break;
    }
    dma_leave_channel();
}
