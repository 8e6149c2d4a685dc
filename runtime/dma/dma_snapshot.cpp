// DMA controller snapshot: 253 bytes, little-endian, one field list used to
// measure, write and read so the two directions cannot drift apart.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "gpu/widescreen/gpu_ws_linked_list.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dma/dma_internal.h"
#include "runtime/dma/dma_snapshot.h"
#include "runtime/machine/snapshot_codec.h"

namespace {

constexpr uint32_t kDmaSnapshotBytes = 253;
constexpr uint32_t kDicrStoredBits = 0x7FFF807F;
constexpr uint32_t kMaxNodeWords = 255;  // a list header's 8-bit word count

template <class V>
void async_fields(V &c, DmaAsync &a) {
    c.field("active", a.active);
    c.field("started", a.started);
    c.field("total_words", a.total_words);
    c.field("remaining_words", a.remaining_words);
    c.field("credit", a.credit);
    c.field("start_addr", a.start_addr);
}

template <class V>
void dma_fields(V &c, DmaState &s) {
    for (DmaChannel &ch : s.channels) {
        c.field("madr", ch.madr);
        c.field("bcr", ch.bcr);
        c.field("chcr", ch.chcr);
    }
    c.field("dpcr", s.dpcr);
    c.field("dicr", s.dicr);
    async_fields(c, s.mdec_async[0]);
    async_fields(c, s.mdec_async[1]);
    async_fields(c, s.cdrom_async);
    DmaGpuLinkedList &w = s.gpu_linked_list;
    c.field("active", w.active);
    c.field("phase", w.phase);
    c.field("emit", w.emit);
    c.field("limit_hit", w.limit_hit);
    c.field("start_addr", w.start_addr);
    c.field("node_addr", w.node_addr);
    c.field("next_addr", w.next_addr);
    c.field("node_words", w.node_words);
    c.field("word_index", w.word_index);
    c.field("wait", w.wait);
    c.field("nodes", w.nodes);
    c.field("node_limit", w.node_limit);
    c.field("words_total", w.words_total);
    c.field("rank", w.rank);
    for (DmaDelayed &d : s.delayed_complete) {
        c.field("active", d.active);
        c.field("words", d.words);
        c.field("cycles_left", d.cycles_left);
    }
}

bool async_valid(const DmaAsync &a) {
    return a.active <= 1 && a.started <= 1 && a.total_words <= kDmaMaxTransferWords &&
           a.remaining_words <= a.total_words;
}

// Credit beyond what the remaining words cost buys nothing more: every step
// moves what it can and the transfer ends with its last word. Clamping keeps a
// foreign record from feeding billions of words' worth of cycles into a step.
bool loaded_state_valid(const DmaState &s) {
    const DmaGpuLinkedList &w = s.gpu_linked_list;
    if (w.active > 1 || w.phase > 3 || w.emit > 1 || w.limit_hit > 1 || w.node_words > kMaxNodeWords ||
        w.word_index > w.node_words)
        return false;
    // A node's words are walked (phases 2 and 3) only while some are left: a
    // walk loaded past its node's last word would step beyond it, and what it
    // saved then would not read back.
    if (w.phase >= 2 && w.word_index >= w.node_words) return false;
    for (const DmaDelayed &d : s.delayed_complete)
        if (d.active > 1) return false;
    return async_valid(s.mdec_async[0]) && async_valid(s.mdec_async[1]) && async_valid(s.cdrom_async);
}

}  // namespace

uint32_t dma_snapshot_bytes() { return kDmaSnapshotBytes; }

uint32_t dma_snapshot_write(uint8_t *buffer) {
    psx_device_row_read(kPsxRowDma);
    if (!buffer) return kDmaSnapshotBytes;
    DmaState copy = g_dma;
    SnapWriter w{buffer};
    dma_fields(w, copy);
    return kDmaSnapshotBytes;
}

// Loads into scratch and validates the whole record before anything changes.
int dma_snapshot_read(const uint8_t *buffer, size_t length) {
    psx_device_events_changed();
    if (!buffer || length != kDmaSnapshotBytes) return 0;
    DmaState loaded{};
    SnapReader r{buffer, buffer + length};
    dma_fields(r, loaded);
    if (!r.complete() || !loaded_state_valid(loaded)) return 0;
    const DmaGpuLinkedList &w = loaded.gpu_linked_list;
    loaded.dicr &= kDicrStoredBits;
    dma_clamp_credit(loaded.mdec_async[0], kMdecInCostPerWord);
    dma_clamp_credit(loaded.mdec_async[1], kMdecOutCostPerWord);
    dma_clamp_credit(loaded.cdrom_async, kCdromCostPerWord);

    bool walk_was_active = g_dma.gpu_linked_list.active;
    g_dma = loaded;
    if (walk_was_active) gpu_ws_end_linked_list();
    if (w.active) {
        gpu_ws_begin_linked_list();
        gpu_ws_restore_linked_list_rank(w.rank);
    }
    return 1;
}

// The UI prepass reads the display list from RAM, which a machine load
// restores after the devices: run before it, the prepass saw the list of the
// timeline being left, the real walk found it changed and dropped the UI
// squash for the rest of the frame. A walk the snapshot caught in flight gets
// its prepass again here; without one, the records of another timeline's
// last list go.
void dma_resync_after_restore() {
    const DmaGpuLinkedList &w = g_dma.gpu_linked_list;
    if (w.active)
        gpu_ws_prepass_linked_list(w.start_addr);
    else
        gpu_ws_ui_prepass_discard();
}
