/*
 * Keeps DMA diagnostics in file-local rings and counters, which the DMA code feeds and readers
 * copy out. The trace and the load log each pair an array with a running count that selects the
 * slot, so a reset rewinds the counts and leaves old entries in place. Walk statistics need the
 * start note before the end note, since elapsed cycles and polls are measured from it. The
 * recording functions take channel registers straight from g_dma and do not write to it.
 */
#include "runtime/dma/dma_debug.h"

#include "runtime/dma/dma.h"
#include "runtime/dma/dma_internal.h"
#include "runtime/machine/psx_services.h"

#include "diagnostics/debug_hooks.h"
#include "runtime/cycles/psx_clock.h"

namespace {

struct CdDmaLogEntry {
    int32_t lba;
    uint32_t start;
    uint32_t length;
};
constexpr uint32_t kCdDmaLogSize = 65536;

DmaTraceRecord dma_trace[kDmaTraceSize];
uint64_t dma_trace_seq;
DmaGpuOtStats gpu_ot_stats;
uint64_t gpu_ot_start_cycle;
CdDmaLogEntry cd_dma_log[kCdDmaLogSize];
uint16_t cd_dma_log_head;
uint32_t cd_dma_log_total;

}  // namespace

void dma_debug_reset() {
    dma_trace_seq = 0;
    gpu_ot_stats = DmaGpuOtStats{};
    gpu_ot_start_cycle = 0;
    cd_dma_log_head = 0;
    cd_dma_log_total = 0;
    dma_debug_clear_cdrom_history();
}

void dma_trace_record(uint32_t kind, int n, uint32_t words, uint32_t dicr_before) {
    DmaTraceRecord &r = dma_trace[dma_trace_seq % kDmaTraceSize];
    // A DICR write passes -1 and gets zeros for the channel registers. dicr_after is read from
    // g_dma, so a caller must store the new value before recording.
    const DmaChannel *ch = n >= 0 ? &g_dma.channels[n] : nullptr;
    r = {dma_trace_seq,
         (uint32_t)s_frame_count,
         kind,
         n,
         words,
         ch ? ch->madr : 0,
         ch ? ch->bcr : 0,
         ch ? ch->chcr : 0,
         g_dma.dpcr,
         dicr_before,
         g_dma.dicr,
         i_stat,
         g_debug_current_func_addr,
         g_debug_last_store_pc};
    dma_trace_seq++;
}

uint32_t dma_debug_get_trace(DmaTraceRecord *out, uint32_t max) {
    uint64_t held = dma_trace_seq < kDmaTraceSize ? dma_trace_seq : kDmaTraceSize;
    uint32_t n = held < max ? (uint32_t)held : max;
    // With 20,000 records written and room for 100, this copies sequence numbers 19,900 to 19,999
    // from slots 3,516 to 3,615. n never exceeds the sequence count, so the subtraction cannot
    // wrap.
    for (uint32_t i = 0; i < n; i++) out[i] = dma_trace[(dma_trace_seq - n + i) % kDmaTraceSize];
    return n;
}

// Sequence numbers start from zero again as well.
void dma_debug_clear_trace() { dma_trace_seq = 0; }

void dma_count_chcr2_read() {
    gpu_ot_stats.chcr2_reads++;
    // Reads outside a walk count only towards the total.
    if (g_dma.gpu_linked_list.active) gpu_ot_stats.polls_this_walk++;
}

void dma_gpu_ot_note_walk_start(uint64_t now) {
    gpu_ot_stats.walks_started++;
    gpu_ot_stats.polls_this_walk = 0;
    gpu_ot_stats.initiator_pc = g_debug_last_store_pc;
    gpu_ot_start_cycle = now;
}

void dma_gpu_ot_note_restart() { gpu_ot_stats.restarts_ignored++; }

// Must run while the walker still holds its counts, since dma_gpu_ll_cancel zeroes them.
void dma_gpu_ot_note_walk_end(const DmaGpuLinkedList *w, uint64_t now, bool cancelled) {
    DmaGpuOtStats &s = gpu_ot_stats;
    if (cancelled) {
        s.walks_cancelled++;
        // The ninth cancelled walk has number 8 and overwrites slot 0.
        s.cancels[s.cancelled_count++ % 8] = {
            g_debug_last_store_pc, g_dma.channels[kDmaGpu].chcr,       w->nodes,
            w->words_total,        uint32_t(now - gpu_ot_start_cycle), uint32_t(s.polls_this_walk)};
        // Cancelled walks leave the last and maximum figures alone, so those describe completed
        // walks only.
        return;
    }
    s.walks_completed++;
    s.last_nodes = w->nodes;
    s.last_words = w->words_total;
    s.last_cycles = now - gpu_ot_start_cycle;
    if (s.last_nodes > s.max_nodes) s.max_nodes = s.last_nodes;
    if (s.last_words > s.max_words) s.max_words = s.last_words;
    if (s.last_cycles > s.max_cycles) s.max_cycles = s.last_cycles;
}

void dma_debug_get_gpu_ot_stats(DmaGpuOtStats *out) { *out = gpu_ot_stats; }

void dma_debug_get_state(DmaDebugState *out) {
    *out = DmaDebugState{};
    out->dpcr = g_dma.dpcr;
    // Bit 31 is computed on read, so the stored g_dma.dicr would lack it.
    out->dicr = dma_get_dicr();
    for (int n = 0; n < 7; n++) {
        out->madr[n] = g_dma.channels[n].madr;
        out->bcr[n] = g_dma.channels[n].bcr;
        out->chcr[n] = g_dma.channels[n].chcr;
        // An inactive slot reports zero whatever count it still holds.
        out->delayed_cycles_left[n] = g_dma.delayed_complete[n].active ? g_dma.delayed_complete[n].cycles_left : 0;
    }
    out->async_remaining[0] = g_dma.mdec_async[0].remaining_words;
    out->async_remaining[1] = g_dma.mdec_async[1].remaining_words;
    out->async_remaining[2] = g_dma.cdrom_async.remaining_words;
    out->walk_nodes = g_dma.gpu_linked_list.nodes;
    out->walk_words = g_dma.gpu_linked_list.words_total;
}

void cd_dma_log_append(int32_t lba, uint32_t start, uint32_t length) {
    cd_dma_log[cd_dma_log_head] = {lba, start, length};
    cd_dma_log_head++;  // 16-bit: wraps with the ring
    cd_dma_log_total++;
}

uint32_t cd_dma_log_get_total() { return cd_dma_log_total; }

void cd_dma_log_get_entry(uint32_t index, int32_t *lba, uint32_t *start, uint32_t *length) {
    // After 70,000 entries, indexes 4,464 to 69,999 are still held. Outside that range only *lba
    // is set; start and length stay untouched.
    if (index >= cd_dma_log_total || (cd_dma_log_total > kCdDmaLogSize && index < cd_dma_log_total - kCdDmaLogSize)) {
        if (lba) *lba = -1;
        return;
    }
    // Head and total are reset together, so the low 16 bits of an index are its slot.
    const CdDmaLogEntry &e = cd_dma_log[index & 0xFFFF];
    if (lba) *lba = e.lba;
    if (start) *start = e.start;
    if (length) *length = e.length;
}
