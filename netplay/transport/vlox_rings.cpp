/*
 * Keeps input frames in a fixed array indexed by tick modulo 128, so storing needs no search and a
 * newer tick replaces the one 128 before it.
 */
#include "netplay/transport/vlox_rings.h"

#include <cstring>

void vlox_ring_clear(VLoxRing *ring) {
    if (ring) std::memset(ring, 0, sizeof *ring);
}

void vlox_ring_store(VLoxRing *ring, const VLoxInputFrame *frame) {
    if (!ring || !frame || !frame->valid) return;
    ring->slots[frame->tick % kVLoxRingSlots] = *frame;
}

int vlox_ring_get(const VLoxRing *ring, uint32_t tick, VLoxInputFrame *out) {
    if (!ring) return 0;
    const VLoxInputFrame &f = ring->slots[tick % kVLoxRingSlots];
    // Ticks 2 and 130 share slot 2, so the stored tick must match too.
    if (!f.valid || f.tick != tick) return 0;
    if (out) *out = f;
    return 1;
}

uint32_t vlox_ring_highest_valid(const VLoxRing *ring) {
    uint32_t best = 0;
    if (!ring) return 0;
    for (const VLoxInputFrame &f : ring->slots)
        if (f.valid && f.tick > best) best = f.tick;
    return best;
}
