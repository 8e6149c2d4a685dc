/*
 * Logs BIOS call decisions in a fixed ring addressed by a growing sequence number modulo its size.
 * hle_record builds a candidate, compares it with the newest entries, and either raises a match's
 * count or fills the next slot. Callers capture the registers with hle_call_of beforehand, while
 * the TCB and exception state are read at recording time.
 */
#include "runtime/bios_hle/bios_hle_ring.h"

#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupt_delivery.h"

namespace {

PsxHleRingEntry s_ring[PSX_HLE_RING_ENTRIES];
uint64_t s_ring_seq;

constexpr uint32_t PROCESS_POINTER = 0xA0000108;  // kernel cell: the process record, first word the TCB
constexpr uint32_t RAM_BYTES = 0x200000;
constexpr uint64_t FOLD_WINDOW = 8;

uint32_t current_tcb(const CPUState *ctx) {
    const uint32_t process = ctx->read_word(PROCESS_POINTER);
    // The pointer is followed only if its physical address lies within the 2 MB of RAM.
    if (process == 0 || (process & 0x1FFFFFFFu) >= RAM_BYTES) return 0;
    return ctx->read_word(process);
}

bool same_call(const PsxHleRingEntry &e, const PsxHleRingEntry &n) {
    return e.vector == n.vector && e.function == n.function && e.outcome == n.outcome && e.a[0] == n.a[0] &&
           e.a[1] == n.a[1] && e.a[2] == n.a[2] && e.a[3] == n.a[3] && e.ra == n.ra && e.result == n.result &&
           e.tcb == n.tcb && e.in_exception == n.in_exception;
}

}  // namespace

PsxHleCall hle_call_of(const CPUState *ctx) {
    return PsxHleCall{{ctx->r[4], ctx->r[5], ctx->r[6], ctx->r[7]}, ctx->r[31]};
}

void hle_record(uint32_t vector, uint32_t function, const CPUState *ctx, const PsxHleCall &call, uint32_t result,
                uint8_t outcome) {
    PsxHleRingEntry n{};
    n.vector = vector;
    n.function = function;
    for (int i = 0; i < 4; i++) n.a[i] = call.a[i];
    n.ra = call.ra;
    n.result = result;
    n.tcb = current_tcb(ctx);
    n.outcome = outcome;
    n.in_exception = exception_nest_depth > 0;
    const uint64_t now = psx_get_cycle_count();
    const uint64_t look = s_ring_seq < FOLD_WINDOW ? s_ring_seq : FOLD_WINDOW;
    // Looking back several entries also folds polling loops that alternate calls: A B A B becomes
    // two entries with two repeats each.
    for (uint64_t back = 1; back <= look; back++) {
        PsxHleRingEntry &e = s_ring[(s_ring_seq - back) % PSX_HLE_RING_ENTRIES];
        if (!same_call(e, n)) continue;
        e.repeats++;
        e.last_cycle = now;
        return;
    }
    n.seq = s_ring_seq;
    n.first_cycle = n.last_cycle = now;
    n.repeats = 1;
    s_ring[s_ring_seq % PSX_HLE_RING_ENTRIES] = n;
    s_ring_seq++;
}

uint64_t psx_hle_ring_seq() { return s_ring_seq; }

const PsxHleRingEntry *psx_hle_ring_entry(uint64_t seq) {
    // With 20000 entries written, 3616 is the oldest sequence still held (20000 - 16384).
    if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_ENTRIES) return nullptr;
    return &s_ring[seq % PSX_HLE_RING_ENTRIES];
}

// Old slots keep their bytes but can't be reached, since lookups refuse sequences at or above the
// counter.
void psx_hle_ring_reset() { s_ring_seq = 0; }
