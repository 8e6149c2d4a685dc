// DMA controller: registers, DICR interrupt rules, completion, cancellation,
// advancing over time and the next-event queries.
#include "runtime/dma/dma.h"

#include "devices/mdec/mdec.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom/cdrom.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dma/dma_debug.h"
#include "runtime/dma/dma_internal.h"

DmaState g_dma;
int g_dma_exec_depth;
uint32_t g_dma_initiator_pc;
int g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr;
uint32_t g_dma_cur_bcr;
static uint32_t s_dma_ch_initiator_pc[7];

constexpr uint32_t kDpcrReset = 0x07654321;
constexpr uint32_t kDicrWritable = 0x00FF807F;
constexpr uint32_t kDicrFlagBits = 0x7F000000;
constexpr int kEventComplete = 6;
constexpr int kEventCompleteAux = 10;
constexpr uint32_t kTraceComplete = 0x43;
constexpr uint32_t kTraceDicrWrite = 0x57;

void dma_init() {
    psx_device_events_changed();
    g_dma = DmaState{};
    g_dma.dpcr = kDpcrReset;
    g_dma_exec_depth = 0;
    g_dma_cur_ch = -1;
    for (uint32_t &pc : s_dma_ch_initiator_pc) pc = 0;
    dma_debug_reset();
}

void dma_note_initiator(int n) { s_dma_ch_initiator_pc[n] = g_debug_last_store_pc; }

void dma_enter_channel(int n, uint32_t madr) {
    g_dma_cur_ch = n;
    g_dma_cur_bcr = g_dma.channels[n].bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[n];
    g_dma_cur_madr = madr;
    g_dma_exec_depth++;
}

void dma_leave_channel() {
    if (g_dma_exec_depth > 0) g_dma_exec_depth--;
    g_dma_cur_ch = -1;
}

uint32_t dma_get_dpcr() { return g_dma.dpcr; }
uint32_t dma_get_dicr() { return g_dma.dicr | (dma_dicr_irq(g_dma.dicr) ? 0x80000000u : 0); }

// Sets a flag for channel n (when enabled); raises line 3 when DICR bit 31
// rises, with `raise_value`, or the flags when it is all ones.
static void dma_flag_channel(int n, uint32_t raise_value) {
    uint32_t before = g_dma.dicr;
    if ((before & (1u << (16 + n))) && (before & kDicrMaster)) g_dma.dicr |= 1u << (24 + n);
    if (dma_dicr_irq(before) || !dma_dicr_irq(g_dma.dicr)) return;
    psx_irq_raise(kDmaIrqLine, raise_value == 0xFFFFFFFFu ? dma_dicr_flags(g_dma.dicr) : raise_value);
}

void dma_complete_transfer(int n) {
    uint32_t dicr_before = g_dma.dicr;
    g_dma.channels[n].chcr &= ~(kChcrBusy | kChcrTrigger);
    dma_flag_channel(n, 0xFFFFFFFFu);
    dma_trace_record(kTraceComplete, n, 0, dicr_before);
    event_ring_record_aux(kEventComplete, n, g_dma.channels[n].chcr);
    event_ring_record_aux(kEventCompleteAux, n + 1, g_dma.channels[n].chcr);
}

void dma_gpu_ll_complete_channel(int limit_hit) {
    DmaChannel &ch = g_dma.channels[kDmaGpu];
    uint32_t dicr_before = g_dma.dicr;
    ch.madr = limit_hit ? g_dma.gpu_linked_list.node_addr : kDmaGpuLlEnd;
    ch.chcr &= ~(kChcrBusy | kChcrTrigger);
    dma_flag_channel(kDmaGpu, 4);
    dma_trace_record(kTraceComplete, kDmaGpu, g_dma.gpu_linked_list.words_total, dicr_before);
    event_ring_record_aux(kEventComplete, kDmaGpu, ch.chcr);
    event_ring_record_aux(kEventCompleteAux, kDmaGpu + 1, ch.chcr);
}

void dma_cancel_transfer(int n) {
    if (n == kDmaMdecIn || n == kDmaMdecOut) g_dma.mdec_async[n] = DmaAsync{};
    if (n == kDmaCdrom) {
        dma_cdrom_history_end(g_dma.channels[n].madr, 0);
        g_dma.cdrom_async = DmaAsync{};
    }
    if (n == kDmaGpu && g_dma.gpu_linked_list.active) dma_gpu_ll_walk_cancel();
    g_dma.delayed_complete[n] = DmaDelayed{};
}

uint32_t dma_read(uint32_t address) {
    if (address == 0x1F8010F0) return g_dma.dpcr;
    if (address == 0x1F8010F4) return dma_get_dicr();
    if (address >= 0x1F801080 && address <= 0x1F8010EF) {
        const DmaChannel &ch = g_dma.channels[(address - 0x1F801080) >> 4];
        switch (address & 0xF) {
            case 0x0: return ch.madr;
            case 0x4: return ch.bcr;
            case 0x8:
                if (&ch == &g_dma.channels[kDmaGpu]) dma_count_chcr2_read();
                return ch.chcr;
            default: return 0;
        }
    }
    g_io_openbus_reads++;
    return 0;
}

// DICR: lanes covered by `mask` take the value; flags written as 1 are cleared.
static void dma_write_dicr(uint32_t value, uint32_t mask) {
    uint32_t old = g_dma.dicr;
    uint32_t writable = kDicrWritable & mask;
    uint32_t next = (old & ~writable) | (value & writable);
    next &= ~(value & mask & kDicrFlagBits);
    g_dma.dicr = next;
    if (!dma_dicr_irq(old) && dma_dicr_irq(next)) psx_irq_raise(kDmaIrqLine, dma_dicr_flags(next));
    dma_trace_record(kTraceDicrWrite, -1, 0, old);
}

static void dma_write_chcr(int n, uint32_t value, uint32_t mask) {
    DmaChannel &ch = g_dma.channels[n];
    ch.chcr = (ch.chcr & ~mask) | (value & mask);
    if (!(mask & kChcrBusy)) return;
    if (ch.chcr & kChcrBusy)
        dma_try_execute(n);
    else
        dma_cancel_transfer(n);
}

void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask) {
    psx_device_events_changed();
    if (address == 0x1F8010F0) {
        g_dma.dpcr = (g_dma.dpcr & ~mask) | (value & mask);
    } else if (address == 0x1F8010F4) {
        dma_write_dicr(value, mask);
    } else if (address >= 0x1F801080 && address <= 0x1F8010EF) {
        int n = (int)((address - 0x1F801080) >> 4);
        DmaChannel &ch = g_dma.channels[n];
        switch (address & 0xF) {
            case 0x0: ch.madr = (ch.madr & ~mask) | (value & mask); break;
            case 0x4: ch.bcr = (ch.bcr & ~mask) | (value & mask); break;
            case 0x8: dma_write_chcr(n, value, mask); break;
            default: break;
        }
    } else {
        g_io_openbus_writes++;
    }
}

void dma_write(uint32_t address, uint32_t value) { dma_write_masked(address, value, 0xFFFFFFFFu); }

// A completion waiting on some channel (written out: this runs at every device service).
static uint8_t dma_delayed_waiting() {
    const DmaDelayed *d = g_dma.delayed_complete;
    return d[0].active | d[1].active | d[2].active | d[3].active | d[4].active | d[5].active | d[6].active;
}

// No transfer moving and no completion waiting: advancing and the queries have nothing to do.
static bool dma_idle() {
    return !(g_dma.mdec_async[0].active | g_dma.mdec_async[1].active | g_dma.cdrom_async.active |
             g_dma.gpu_linked_list.active | dma_delayed_waiting());
}

void dma_advance(uint32_t c) {
    if (c == 0) return;
    if (dma_idle()) {
        g_dma_cur_ch = -1;
        return;
    }
    g_dma_exec_depth++;
    for (int m = 0; m < 2; m++)
        if (g_dma.mdec_async[m].active) dma_mdec_step(m, c);
    if (g_dma.gpu_linked_list.active && dma_channel_running(kDmaGpu)) dma_gpu_ll_walk_advance(c);
    dma_cdrom_step(c);
    if (dma_delayed_waiting()) {
        for (int n = 0; n < 7; n++) {
            DmaDelayed &d = g_dma.delayed_complete[n];
            if (!d.active) continue;
            if (c < d.cycles_left) {
                d.cycles_left -= c;
            } else {
                d = DmaDelayed{};
                dma_complete_transfer(n);
            }
        }
    }
    if (g_dma_exec_depth > 0) g_dma_exec_depth--;
    g_dma_cur_ch = -1;
}

int dma_cdrom_transfer_active() {
    const DmaChannel &ch = g_dma.channels[kDmaCdrom];
    return g_dma.cdrom_async.active && (ch.chcr & kChcrBusy) && dma_channel_enabled(kDmaCdrom) &&
           !(ch.chcr & kChcrFromRam);
}

int dma_cdrom_channel_engaged() {
    return g_dma.cdrom_async.active || (g_dma.channels[kDmaCdrom].chcr & kChcrBusy) ||
           g_dma.delayed_complete[kDmaCdrom].active;
}

int dma_moves_data() {
    return g_dma.mdec_async[0].active | g_dma.mdec_async[1].active | g_dma.cdrom_async.active |
           g_dma.gpu_linked_list.active | dma_cdrom_channel_engaged();
}

int dma_only_the_walk_steps() {
    const DmaGpuLinkedList &w = g_dma.gpu_linked_list;
    return w.active && w.wait <= 1 && dma_channel_running(kDmaGpu) &&
           !(g_dma.mdec_async[0].active | g_dma.mdec_async[1].active | dma_cdrom_channel_engaged() |
             dma_delayed_waiting());
}

int dma_walk_step() {
    // What dma_advance does with nothing else moving: no other transfer, no
    // CD-ROM word and no completion waits, and a step starts none of them.
    g_dma_exec_depth++;
    dma_gpu_ll_walk_advance(1);
    if (g_dma_exec_depth > 0) g_dma_exec_depth--;
    g_dma_cur_ch = -1;
    const DmaGpuLinkedList &w = g_dma.gpu_linked_list;
    return w.active && w.wait <= 1;
}

static uint32_t async_words_left(const DmaAsync &a) {
    return a.credit >= a.remaining_words ? 0 : a.remaining_words - a.credit;
}

// Distance to the next completion; `deliverable` counts only channels whose
// DICR enable and master bit are set.
static uint32_t dma_cycles_to_completion(bool deliverable) {
    auto counts = [deliverable](int n) {
        return !deliverable || (((g_dma.dicr >> (16 + n)) & 1) && (g_dma.dicr & kDicrMaster));
    };
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&best](uint32_t v) {
        if (v < best) best = v;
    };
    for (int m = 0; m < 2; m++) {
        const DmaAsync &a = g_dma.mdec_async[m];
        if (a.active && a.remaining_words && counts(m)) take(async_words_left(a));
    }
    const DmaAsync &cd = g_dma.cdrom_async;
    if (cd.active && cd.remaining_words && counts(kDmaCdrom)) take(async_words_left(cd));
    if (g_dma.gpu_linked_list.active && counts(kDmaGpu)) take(dma_gpu_ll_cycles_to_event(&g_dma.gpu_linked_list));
    for (int n = 0; n < 7; n++)
        if (g_dma.delayed_complete[n].active && counts(n)) take(g_dma.delayed_complete[n].cycles_left);
    return best;
}

uint32_t dma_cycles_to_irq(uint32_t mask) {
    psx_device_row_read(kPsxRowDma);
    return (mask & (1u << kDmaIrqLine)) ? dma_cycles_to_completion(false) : 0xFFFFFFFFu;
}

uint32_t dma_cycles_to_deliverable_irq(uint32_t mask) {
    psx_device_row_read(kPsxRowDma);
    return (mask & (1u << kDmaIrqLine)) ? dma_cycles_to_completion(true) : 0xFFFFFFFFu;
}

// The GPU walk's wait and the delayed completions count down by the cycles
// advanced, and a CD-ROM transfer steps every cycle once the drive has a word.
// The MDEC's transfers follow the decoder, which has no clock of its own: it
// takes or gives data only when a channel moves a word or the guest touches
// its registers (an access that changes every row), so an output channel's
// distance to its next change counts down and a waiting channel stays waiting.
int dma_distance_steady() { return 1; }

// An MDEC channel moves a word each time its credit reaches the cost of one
// while the decoder takes or gives words, and only some of its steps change
// what anything outside the channel sees: its last word (the completion),
// the word that starts or runs a command (input) and the decoder's last
// output word (the input channel may then move again). The words between
// land at whichever step of the channel comes first after their cycles (a
// service, or an access to the DMA's registers, which steps the row to the
// access), as a run: the steps on the way give the same words, addresses and
// credit whatever their sizes, since the decoder takes or gives a word at
// every one of them. Cycles to the next such step; 0xFFFFFFFF: none (the
// decoder takes or gives nothing now).
static uint32_t mdec_cycles_to_change(int m, const DmaAsync &a) {
    const uint32_t ready = m == kDmaMdecIn ? mdec_dma_write_words_to_run() : mdec_dma_read_words_left();
    if (!ready) return 0xFFFFFFFFu;
    const uint64_t words = a.remaining_words < ready ? a.remaining_words : ready;
    const uint64_t need = words * dma_mdec_cost_per_word(m);
    return need > a.credit ? (uint32_t)(need - a.credit) : 1;
}

uint32_t dma_cycles_to_internal_event() {
    if (dma_idle()) return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&best](uint32_t v) {
        if (v < best) best = v;
    };
    for (int m = 0; m < 2; m++) {
        const DmaAsync &a = g_dma.mdec_async[m];
        if (!a.active || !a.remaining_words || !dma_channel_running(m)) continue;
        bool from_ram = g_dma.channels[m].chcr & kChcrFromRam;
        if (from_ram != (m == kDmaMdecIn))
            take(1);  // wrong direction: the next step ends it
        else
            take(mdec_cycles_to_change(m, a));
    }
    const DmaAsync &cd = g_dma.cdrom_async;
    if (cd.active && cd.remaining_words && dma_channel_running(kDmaCdrom)) {
        if ((g_dma.channels[kDmaCdrom].chcr & kChcrFromRam) || cdrom_dma_has_word()) take(1);
    }
    if (g_dma.gpu_linked_list.active && dma_channel_running(kDmaGpu))
        take(dma_gpu_ll_cycles_to_event(&g_dma.gpu_linked_list));
    if (dma_delayed_waiting())
        for (const DmaDelayed &d : g_dma.delayed_complete)
            if (d.active) take(d.cycles_left);
    return best;
}
