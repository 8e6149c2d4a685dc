// DMA controller snapshot: 253 bytes, little-endian, one field list used to
// measure, write and read so the two directions cannot drift apart.
#include <cstddef>
#include <cstring>

#include "gpu/gpu_ws_linked_list.h"
#include "runtime/dma_internal.h"
#include "runtime/dma_snapshot.h"
#include "runtime/psx_cycles.h"

namespace {

// Saves and restores the DMA controller state g_dma as a fixed-length byte record. One field list,
// dma_fields, is run through a Codec whose mode decides whether each field is counted, stored or
// loaded. A load fills a scratch state and checks it, replaces g_dma in one assignment, then
// brings the GPU's linked-list tracking in line with the restored walk.
constexpr size_t kDmaSnapshotBytes = 253;
constexpr uint32_t kDicrStoredBits = 0x7FFF807F;

class Codec {
public:
    enum Mode { Measure, Write, Read };
    Codec(Mode mode, uint8_t *out, const uint8_t *in, size_t len) : mode_(mode), out_(out), in_(in), len_(len) {}

    // Puts the low byte first: a 32-bit 0x12345678 becomes 78 56 34 12. Each field takes sizeof(T)
    // bytes, so changing a field's type changes the record. A write relies on the caller's buffer
    // holding the full record.
    template <typename T>
    void field(T &v) {
        constexpr size_t n = sizeof(T);
        if (mode_ == Read) {
            if (pos_ + n > len_) {
                ok_ = false;
                return;
            }
            uint64_t raw = 0;
            for (size_t i = 0; i < n; i++) raw |= (uint64_t)in_[pos_ + i] << (8 * i);
            v = (T)raw;
        } else if (mode_ == Write) {
            uint64_t raw = (uint64_t)v;
            for (size_t i = 0; i < n; i++) out_[pos_ + i] = (uint8_t)(raw >> (8 * i));
        }
        pos_ += n;
    }

    size_t size() const { return pos_; }
    bool ok() const { return ok_; }

private:
    Mode mode_;
    uint8_t *out_;
    const uint8_t *in_;
    size_t len_;
    size_t pos_ = 0;
    bool ok_ = true;
};

void async_fields(Codec &c, DmaAsync &a) {
    c.field(a.active);
    c.field(a.started);
    c.field(a.total_words);
    c.field(a.remaining_words);
    c.field(a.credit);
    c.field(a.start_addr);
}

// The call order is the record layout; moving a line makes existing records load into the wrong
// fields.
void dma_fields(Codec &c, DmaState &s) {
    for (DmaChannel &ch : s.channels) {
        c.field(ch.madr);
        c.field(ch.bcr);
        c.field(ch.chcr);
    }
    c.field(s.dpcr);
    c.field(s.dicr);
    async_fields(c, s.mdec_async[0]);
    async_fields(c, s.mdec_async[1]);
    async_fields(c, s.cdrom_async);
    DmaGpuLinkedList &w = s.gpu_linked_list;
    c.field(w.active);
    c.field(w.phase);
    c.field(w.emit);
    c.field(w.limit_hit);
    c.field(w.start_addr);
    c.field(w.node_addr);
    c.field(w.next_addr);
    c.field(w.node_words);
    c.field(w.word_index);
    c.field(w.wait);
    c.field(w.nodes);
    c.field(w.node_limit);
    c.field(w.words_total);
    c.field(w.rank);
    for (DmaDelayed &d : s.delayed_complete) {
        c.field(d.active);
        c.field(d.words);
        c.field(d.cycles_left);
    }
}

}  // namespace

// A constant, not a measurement: it has to change together with the field list, because the reader
// accepts this length alone.
size_t dma_snapshot_bytes() { return kDmaSnapshotBytes; }

size_t dma_snapshot_write(uint8_t *buffer) {
    Codec c(buffer ? Codec::Write : Codec::Measure, buffer, nullptr, 0);
    // field() takes a mutable reference in every mode, so the live state is copied first.
    DmaState copy = g_dma;
    dma_fields(c, copy);
    return c.size();
}

// Loads into scratch and validates the whole record before anything changes.
int dma_snapshot_read(const uint8_t *buffer, size_t length) {
    psx_device_events_changed();
    if (!buffer || length != kDmaSnapshotBytes) return 0;
    DmaState loaded{};
    Codec c(Codec::Read, nullptr, buffer, length);
    dma_fields(c, loaded);
    const DmaGpuLinkedList &w = loaded.gpu_linked_list;
    // A word index equal to the node's length passes: with 4 words, 4 is accepted and 5 refused.
    if (!c.ok() || w.phase > 3 || w.word_index > w.node_words) return 0;
    loaded.dicr &= kDicrStoredBits;

    // Must be read before the assignment below overwrites the old walk's flag.
    bool walk_was_active = g_dma.gpu_linked_list.active;
    g_dma = loaded;
    if (walk_was_active) gpu_ws_end_linked_list();
    if (w.active) {
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(w.start_addr);
        gpu_ws_restore_linked_list_rank(w.rank);
    }
    return 1;
}
