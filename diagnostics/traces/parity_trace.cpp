/*
 * Samples guest thread state into one ring and logs reads of watched words into another, while
 * stores to those words only update a last-writer table kept per watch slot. Each sample copies
 * that table, so it shows who last wrote each word at that moment. Sampling and both kinds of note
 * do nothing unless the trace is armed and not frozen. A sample whose target equals the trigger
 * freezes everything until a reset, and neither arming nor configuring again lifts the freeze.
 */
#include "diagnostics/traces/parity_trace.h"

#include <cstring>

#include "platform/lazy_pages.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/psx_services.h"

// Derived from the armed flag, the freeze and the watch count: update_live must follow a change to
// any of them, or this goes stale.
uint8_t g_parity_writes_live;
bool g_parity_trace_armed;

namespace {

// The kernel's cell that points at the current thread's control block.
constexpr uint32_t kCurrentThreadCell = 0x108;

ParityConfig s_cfg{0, 0, 136, 0, {}, 0};
uint32_t s_wpc[kParityWatchMax];
uint64_t s_wcycle[kParityWatchMax];
uint32_t s_wframe[kParityWatchMax];
uint32_t s_wtcb[kParityWatchMax];
bool s_frozen;
// Stores are credited to this thread, the current one at the latest sample, so the credit can lag
// behind a switch until the next sample.
uint32_t s_last_current_tcb;
LazyRing<ParityEntry, kParityRingSize> s_ring;
LazyRing<ParityReadEntry, kParityRingSize> s_rring;

void update_live() { g_parity_writes_live = g_parity_trace_armed && !s_frozen && s_cfg.watch_count > 0; }

void clear_writers() {
    std::memset(s_wpc, 0, sizeof s_wpc);
    std::memset(s_wcycle, 0, sizeof s_wcycle);
    std::memset(s_wframe, 0, sizeof s_wframe);
    std::memset(s_wtcb, 0, sizeof s_wtcb);
}

// The watched word [watch, watch + 4) overlaps the bytes [address, address + size).
bool overlaps(uint32_t watch, uint32_t address, uint32_t size) {
    // Only the watch address is masked here; callers mask `address` first. Sums are 64-bit so they
    // cannot wrap. A watch of 0x80010000 becomes 0x10000: a one-byte store at 0x10003 overlaps,
    // one at 0x10004 does not.
    const uint64_t w = watch & 0x1FFFFFFFu;
    return address < w + 4 && w < (uint64_t)address + size;
}

template <class Entry, uint32_t N>
uint32_t copy_newest(const LazyRing<Entry, N> &ring, Entry *out, uint32_t count) {
    const uint64_t held = ring.held();
    const uint32_t n = out ? (uint32_t)(count < held ? count : held) : 0;
    // With a total of 10 and n = 3 this copies records 7, 8 and 9.
    for (uint32_t i = 0; i < n; i++) out[i] = *ring.slot_of(ring.total - n + i);
    return n;
}

}  // namespace

uint32_t parity_host_frame() { return (uint32_t)s_frame_count; }
uint64_t parity_host_cycle() { return psx_cycle_count; }

void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off, const uint32_t *watch,
                         int watch_count) {
    const int count = !watch || watch_count < 0 ? 0 : watch_count > kParityWatchMax ? kParityWatchMax : watch_count;
    s_cfg = ParityConfig{tcb, trigger, epc_off, state_off, {}, count};
    for (int i = 0; i < count; i++) s_cfg.watch[i] = watch[i];
    // Writers are stored by watch index, so old ones would be credited to the new addresses. The
    // sample ring is kept.
    clear_writers();
    s_rring.clear();
    update_live();
}

void parity_trace_get_config(ParityConfig *out) {
    if (out) *out = s_cfg;
}

void parity_trace_arm(int on) {
    g_parity_trace_armed = on != 0;
    update_live();
}

// Leaves the configuration and the armed flag as they are.
void parity_trace_reset() {
    s_ring.clear();
    s_rring.clear();
    s_frozen = false;
    s_last_current_tcb = 0;
    clear_writers();
    update_live();
}

int parity_trace_is_armed() { return g_parity_trace_armed; }
int parity_trace_is_frozen() { return s_frozen; }
uint64_t parity_trace_total() { return s_ring.total; }
uint64_t parity_trace_reads_total() { return s_rring.total; }

void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*read)(CPUState *, uint32_t), CPUState *ctx) {
    if (!g_parity_trace_armed || s_frozen || !read) return;
    const uint32_t cell = read(ctx, kCurrentThreadCell);
    const uint32_t current = cell ? read(ctx, cell) : 0;
    // Set before the filter, so stores by threads that are not sampled are still credited to them.
    s_last_current_tcb = current;
    if (s_cfg.tcb && s_cfg.tcb != current) return;
    ParityEntry *e = s_ring.next();
    if (!e) return;
    *e = ParityEntry{};
    // The total rises only once the record is filled, so numbering starts at 0.
    e->seq = s_ring.total;
    e->frame = parity_host_frame();
    e->kind = (uint32_t)kind;
    e->cycle = parity_host_cycle();
    e->cur_tcb = current;
    e->pc = pc;
    e->ra = ra;
    e->sp = sp;
    e->target = target;
    // With no watched thread there is no block to read, and both fields stay 0.
    if (s_cfg.tcb) {
        e->epc = read(ctx, s_cfg.tcb + s_cfg.epc_off);
        e->state = read(ctx, s_cfg.tcb + s_cfg.state_off);
    }
    for (int i = 0; i < s_cfg.watch_count; i++)
        if (s_cfg.watch[i]) e->w[i] = read(ctx, s_cfg.watch[i]);
    std::memcpy(e->wwpc, s_wpc, sizeof s_wpc);
    std::memcpy(e->wwcy, s_wcycle, sizeof s_wcycle);
    std::memcpy(e->wwf, s_wframe, sizeof s_wframe);
    std::memcpy(e->wwt, s_wtcb, sizeof s_wtcb);
    s_ring.total++;
    // The triggering sample is kept as the last one, its own kind replaced. Samples the thread
    // filter dropped cannot trigger.
    if (s_cfg.trigger && s_cfg.trigger == target) {
        s_frozen = true;
        e->kind = kParityTrigger;
        update_live();
    }
}

void parity_trace_note_write_live(uint32_t address, uint32_t size, uint32_t pc) {
    if (!g_parity_trace_armed || s_frozen) return;
    address &= 0x1FFFFFFFu;
    // A size of 0 would miss a store exactly at the watched address.
    if (size == 0) size = 1;
    // No early exit: one store can touch several watched words.
    for (int i = 0; i < s_cfg.watch_count; i++) {
        if (!s_cfg.watch[i] || !overlaps(s_cfg.watch[i], address, size)) continue;
        s_wpc[i] = pc;
        s_wcycle[i] = parity_host_cycle();
        s_wframe[i] = parity_host_frame();
        s_wtcb[i] = s_last_current_tcb;
    }
}

void parity_trace_note_read(uint32_t address, uint32_t pc, uint32_t value) {
    if (!g_parity_trace_armed || s_frozen) return;
    const uint32_t phys = address & 0x1FFFFFFFu;
    for (int i = 0; i < s_cfg.watch_count; i++) {
        // The read's width is not passed, so four bytes are assumed: a read at watch - 3 matches,
        // one at watch - 4 does not.
        if (!s_cfg.watch[i] || !overlaps(s_cfg.watch[i], phys, 4)) continue;
        if (ParityReadEntry *r = s_rring.next()) {
            *r = ParityReadEntry{s_rring.total, parity_host_frame(), parity_host_cycle(), address,  value, pc,
                                 s_wpc[i],      s_wcycle[i],         s_wframe[i],         s_wtcb[i]};
            s_rring.total++;
        }
        // One read leaves at most one record, for the lowest matching index.
        return;
    }
}

uint32_t parity_trace_get(ParityEntry *out, uint32_t count) { return copy_newest(s_ring, out, count); }
uint32_t parity_trace_reads_get(ParityReadEntry *out, uint32_t count) { return copy_newest(s_rring, out, count); }

const char *parity_kind_str(uint32_t kind) {
    static const char *const names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind <= 6 ? names[kind] : "?";
}
