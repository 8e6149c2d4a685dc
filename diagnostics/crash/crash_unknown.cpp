// The unknown-dispatch ring, its table of unique targets, and the dispatch ring
// that no producer writes.
#include "diagnostics/crash/crash_trace.h"

#include <cstring>

#include "runtime/machine/psx_services.h"

namespace {

using UniqueSlot = UnknownUniqueSlot;  // phys 0: empty

// Doubles as the total recorded since the last reset and as the number the next record gets, so
// the newest record is at this value minus one.
uint64_t s_unknown_seq = 0;
UnknownDispatchRecord s_unknown_ring[PSX_UNKNOWN_RING_SIZE];
UniqueSlot s_unknown_unique[PSX_UNKNOWN_UNIQUE_SIZE];
uint32_t s_unknown_unique_count = 0;
uint32_t s_dispatch_ring[65536];

}  // namespace

void psx_unknown_dispatch_record(uint32_t address, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    uint64_t n = s_unknown_seq++;
    // The slot follows from the sequence number alone: once the ring is full, each new record
    // overwrites the oldest.
    s_unknown_ring[n % PSX_UNKNOWN_RING_SIZE] = {n, address, phys, ra, a0, a1, (uint32_t)s_frame_count};
    // Dropping the two low bits puts neighbouring instruction words in neighbouring slots: 0x1000
    // and 0x1004 give 0x400 and 0x401 before the modulo. A taken slot sends the probe on to the
    // next, wrapping at the end.
    uint32_t home = (phys >> 2) % PSX_UNKNOWN_UNIQUE_SIZE;
    for (uint32_t i = 0; i < PSX_UNKNOWN_UNIQUE_SIZE; i++) {
        UniqueSlot &slot = s_unknown_unique[(home + i) % PSX_UNKNOWN_UNIQUE_SIZE];
        if (slot.phys == phys && phys != 0) {
            slot.count++;
            return;
        }
        if (slot.phys == 0) {
            // Lookup address 0 cannot be told from an empty slot: it is not counted.
            if (phys == 0) return;
            slot = {phys, 1};
            s_unknown_unique_count++;
            return;
        }
    }
}

UnknownDispatchRecord *crash_trace_unknown_get(UnknownDispatchRecord *out, uint64_t seq) {
    *out = s_unknown_ring[seq % PSX_UNKNOWN_RING_SIZE];
    return out;
}

uint64_t crash_trace_unknown_seq_get() { return s_unknown_seq; }

// Repeats the probe order of psx_unknown_dispatch_record. An empty slot proves the target absent,
// because entries are never removed one by one.
uint64_t crash_trace_unknown_hits(uint32_t phys, uint32_t *unique_count) {
    if (unique_count) *unique_count = s_unknown_unique_count;
    if (phys == 0) return 0;
    uint32_t home = (phys >> 2) % PSX_UNKNOWN_UNIQUE_SIZE;
    for (uint32_t i = 0; i < PSX_UNKNOWN_UNIQUE_SIZE; i++) {
        const UniqueSlot &slot = s_unknown_unique[(home + i) % PSX_UNKNOWN_UNIQUE_SIZE];
        if (slot.phys == phys) return slot.count;
        if (slot.phys == 0) return 0;
    }
    // The table is full of other targets. The recorder drops the count of such a target too,
    // though its ring record is still written.
    return 0;
}

uint32_t crash_trace_unknown_unique_copy(UnknownUniqueSlot out[PSX_UNKNOWN_UNIQUE_SIZE]) {
    std::memcpy(out, s_unknown_unique, sizeof s_unknown_unique);
    return s_unknown_unique_count;
}

// Ring records stay in place, so a reader must bound its sequence numbers by
// crash_trace_unknown_seq_get.
void crash_trace_unknown_reset() {
    s_unknown_seq = 0;
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
}

uint64_t crash_trace_dispatch_seq_get() { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint64_t seq) { return s_dispatch_ring[seq % 65536]; }
