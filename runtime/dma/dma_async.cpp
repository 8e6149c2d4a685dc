// Channels that move data over time: MDEC in/out, CD-ROM, and the GPU
// linked-list walk.
#include "devices/mdec/mdec.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom/cdrom.h"
#include "gpu/processor/gpu.h"
#include "gpu/widescreen/gpu_ws_linked_list.h"
#include "runtime/bus/memory.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dma/dma.h"
#include "runtime/dma/dma_debug.h"
#include "runtime/dma/dma_gpu_ll_steps.h"
#include "runtime/dma/dma_internal.h"
#include "runtime/machine/psx_services.h"

namespace {

constexpr uint32_t kCaptureRamLimit = 0x1C0000;  // loads above this are never code
constexpr int kEventData = 8;

// Ends an MDEC transfer at address `a`. The word total is read first because dma_cancel_transfer
// resets the channel's record; dma_complete_transfer then clears the busy and trigger bits and may
// raise the DMA interrupt.
void finish_mdec(int m, uint32_t a) {
    uint32_t total = g_dma.mdec_async[m].total_words;
    if (m == kDmaMdecIn)
        mdec_debug_dma_in_end(a, total);
    else
        mdec_debug_dma_out_end(a, total);
    dma_cancel_transfer(m);
    dma_complete_transfer(m);
}

// Returns the words moved and leaves `a` at the next address. The decoder is asked again before
// each word, since it may run out before the allowance or the transfer does.
uint32_t move_mdec_out(DmaChannel &ch, uint32_t &a, uint32_t allowance) {
    DmaAsync &rec = g_dma.mdec_async[kDmaMdecOut];
    uint32_t moved = 0;
    // Makes the bus writes below see this channel and its initiating store as the DMA context;
    // each early end of the loop still reaches dma_leave_channel.
    dma_enter_channel(kDmaMdecOut, ch.madr);
    while (mdec_dma_read_ready() && rec.remaining_words && moved < allowance) {
        g_dma_cur_madr = a;
        psx_write_word(a, mdec_dma_read_word());
        a = dma_step(a, ch.chcr);
        rec.remaining_words--;
        moved++;
    }
    dma_leave_channel();
    return moved;
}

// Stepping up, the decoder takes whole runs straight from RAM.
uint32_t move_mdec_in(DmaChannel &ch, uint32_t &a, uint32_t allowance) {
    DmaAsync &rec = g_dma.mdec_async[kDmaMdecIn];
    uint32_t moved = 0;
    while (mdec_dma_write_ready() && rec.remaining_words && moved < allowance) {
        // Stepping down can't use the run path, which hands the decoder words at rising addresses,
        // so words go one at a time.
        if (ch.chcr & kChcrStepBack) {
            mdec_dma_write_word(psx_read_word(a));
            a = dma_step(a, ch.chcr);
            rec.remaining_words--;
            moved++;
            continue;
        }
        uint32_t run = rec.remaining_words;
        if (allowance - moved < run) run = allowance - moved;
        // Keeps the run inside the RAM buffer: with `a` 8 bytes below its end, at most 2 words go
        // now, and the loop continues from the masked address.
        if ((PSX_RAM_SIZE - a) / 4 < run) run = (PSX_RAM_SIZE - a) / 4;
        uint32_t took = mdec_dma_write_words(memory_get_ram_ptr() + a, run);
        // A refused run changes neither count, so without this exit the loop would never end.
        if (took == 0) break;
        a = (a + 4 * took) & kDmaRamMask;
        rec.remaining_words -= took;
        moved += took;
    }
    return moved;
}

}  // namespace

// Turns `c` cycles into word moves through the channel's credit. Returns without banking cycles
// while the channel may not run or the decoder isn't ready.
void dma_mdec_step(int m, uint32_t c) {
    DmaChannel &ch = g_dma.channels[m];
    DmaAsync &rec = g_dma.mdec_async[m];
    if (!dma_channel_running(m)) return;
    bool from_ram = ch.chcr & kChcrFromRam;
    if (from_ram != (m == kDmaMdecIn)) {
        finish_mdec(m, ch.madr & kDmaRamMask);  // wrong direction: end now
        return;
    }
    if (!(m == kDmaMdecIn ? mdec_dma_write_ready() : mdec_dma_read_ready())) return;
    uint32_t cost = dma_mdec_cost_per_word(m);
    uint32_t allowance;
    if (rec.credit + c < rec.credit) {
        rec.credit = 0xFFFFFFFFu;
        dma_clamp_credit(rec, cost);
        allowance = 0xFFFFFFFFu / cost;
    } else {
        rec.credit += c;
        dma_clamp_credit(rec, cost);
        if (rec.credit < cost) return;
        // Whole words only: credit 10 at a cost of 4 allows 2 words, and the 2 cycles left over
        // stay in the credit for the next step.
        allowance = rec.credit / cost;
    }
    uint32_t a = ch.madr & kDmaRamMask;
    uint32_t moved = m == kDmaMdecIn ? move_mdec_in(ch, a, allowance) : move_mdec_out(ch, a, allowance);
    if (!moved) return;
    rec.credit -= cost * moved;
    // MADR is written back after each step that moved words, so a guest read in mid-transfer sees
    // the progress.
    ch.madr = a;
    if (rec.remaining_words == 0) finish_mdec(m, a);
}

void dma_cdrom_step(uint32_t c) {
    DmaChannel &ch = g_dma.channels[kDmaCdrom];
    DmaAsync &rec = g_dma.cdrom_async;
    // The first test also rejects a transfer set to read from RAM, so the loop below only ever
    // writes to RAM.
    if (!dma_cdrom_transfer_active() || !cdrom_dma_ready()) return;
    rec.credit = rec.credit + c < rec.credit ? 0xFFFFFFFFu : rec.credit + c;
    dma_clamp_credit(rec, kCdromCostPerWord);
    dma_enter_channel(kDmaCdrom, ch.madr);
    uint32_t a = ch.madr & kDmaRamMask;
    // Runs before the first word lands, while the target still holds its old contents. Requiring
    // credit keeps it from running on a step that can't move a word.
    if (rec.remaining_words == rec.total_words && a < kCaptureRamLimit && rec.credit) {
        // Computed in 64 bits, as four times a large word count would overflow 32; the length is
        // then cut at the end of RAM.
        uint64_t len = 4ull * rec.total_words;
        if (len > PSX_RAM_SIZE - a) len = PSX_RAM_SIZE - a;
        g_psx_services.overlay_capture_before_dma(a, (uint32_t)len);
    }
    uint32_t moved = 0;
    while (cdrom_dma_ready() && rec.remaining_words > 0 && moved < rec.credit) {
        uint32_t w = cdrom_dma_read();
        dma_cdrom_history_word(w);
        g_dma_cur_madr = a;
        psx_write_word(a, w);
        // Must use the address just written, so it comes before `a` steps on.
        dirty_ram_mark_executable_range(a, 4);
        a = dma_step(a, ch.chcr);
        rec.remaining_words--;
        moved++;  // one cycle per word
    }
    dma_leave_channel();
    if (!moved) return;
    // Can't go below zero, because the loop stops once `moved` reaches the credit.
    rec.credit -= moved;
    ch.madr = a;
    if (rec.remaining_words) return;
    uint64_t bytes = 4ull * rec.total_words;
    // When stepping down, start_addr is the top of the block rather than its base, so such loads
    // are not logged or captured.
    if (bytes && !(ch.chcr & kChcrStepBack) && rec.start_addr < kCaptureRamLimit) {
        uint32_t len = (uint32_t)(bytes < PSX_RAM_SIZE - rec.start_addr ? bytes : PSX_RAM_SIZE - rec.start_addr);
        int lba = cdrom_get_setloc_lba();
        if (lba >= 0) cd_dma_log_append(lba, rec.start_addr, len);
        g_psx_services.overlay_capture_on_dma(rec.start_addr, len, memory_get_ram_ptr() + rec.start_addr);
    }
    dma_cdrom_history_end(a, 1);
    // Cleared only after the start address and total have been used above.
    rec = DmaAsync{};
    // dma_advance counts down delayed completions right after this step; one left here could
    // complete the channel a second time.
    g_dma.delayed_complete[kDmaCdrom] = DmaDelayed{};
    dma_complete_transfer(kDmaCdrom);
}

// --- GPU linked-list walk: the walker's operations bound to the bus and GPU ---

namespace {

uint32_t gpu_ll_resolve_address(void *, uint32_t address) { return psx_mod_gpu_dma_resolve_address(address); }
uint32_t gpu_ll_read_word(void *, uint32_t address) { return psx_read_word(address); }
void gpu_ll_observe_header(void *, uint32_t node, uint32_t header) { gpu_ws_validate_linked_list_header(node, header); }

int gpu_ll_begin_node(void *, uint32_t node, uint32_t words) {
    gpu_ws_validate_linked_list_node(node, words);
    gpu_set_gp0_linked_list_node(node, words);
    return 1;
}

void gpu_ll_emit_word(void *, uint32_t address, uint32_t word) {
    // The source address is set first so that it is in place when the GPU takes the word.
    gpu_set_gp0_source((int32_t)address);
    gpu_write_gp0(word);
}

void gpu_ll_complete(void *, int limit_hit) {
    // The walk's end is noted before the channel completes; `false` marks a walk that ran to its
    // end, where the cancel path passes `true`.
    dma_gpu_ot_note_walk_end(&g_dma.gpu_linked_list, psx_get_cycle_count(), false);
    gpu_ws_end_linked_list();
    dma_gpu_ll_complete_channel(limit_hit);
}

// The operations above as direct calls: the walk steps a cycle at a time.
struct GpuLlOps {
    uint32_t resolve(uint32_t address) { return gpu_ll_resolve_address(nullptr, address); }
    uint32_t read(uint32_t address) { return gpu_ll_read_word(nullptr, address); }
    void observe(uint32_t node, uint32_t header) { gpu_ll_observe_header(nullptr, node, header); }
    int begin(uint32_t node, uint32_t words) { return gpu_ll_begin_node(nullptr, node, words); }
    void emit(uint32_t address, uint32_t word) { gpu_ll_emit_word(nullptr, address, word); }
    void complete(int limit_hit) { gpu_ll_complete(nullptr, limit_hit); }
};

}  // namespace

void dma_gpu_ll_walk_start() {
    DmaChannel &ch = g_dma.channels[kDmaGpu];
    // A start during a walk leaves that walk running from where it is: MADR isn't read again and
    // only the restart is noted.
    if (g_dma.gpu_linked_list.active) {
        dma_gpu_ot_note_restart();
        return;
    }
    uint32_t start = psx_mod_gpu_dma_resolve_address(ch.madr);
    gpu_ws_begin_linked_list();
    // The prepass gets the same resolved start address as the walker and runs before the walk
    // begins.
    gpu_ws_prepass_linked_list(start);
    dma_gpu_ll_start(&g_dma.gpu_linked_list, start, kDmaLinkedListNodeLimit);
    event_ring_record_aux(kEventData, kDmaGpu, ch.chcr);
    dma_gpu_ot_note_walk_start(psx_get_cycle_count());
}

void dma_gpu_ll_walk_advance(uint32_t c) {
    // Nests inside the depth dma_advance or dma_walk_step has already raised, so leaving here
    // still keeps it above 0 for them.
    dma_enter_channel(kDmaGpu, g_dma.gpu_linked_list.node_addr);
    GpuLlOps ops;
    dma_gpu_ll_advance_with(&g_dma.gpu_linked_list, c, ops);
    dma_leave_channel();
}

// Drops the walk without completing the channel, so no DICR flag is set and no interrupt raised.
// The note comes first, while the walk's state is still there to read.
void dma_gpu_ll_walk_cancel() {
    dma_gpu_ot_note_walk_end(&g_dma.gpu_linked_list, psx_get_cycle_count(), true);
    gpu_ws_end_linked_list();
    dma_gpu_ll_cancel(&g_dma.gpu_linked_list);
}
