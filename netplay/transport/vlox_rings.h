#pragma once
// Per-seat input ring: the frame of tick t in slot t mod 128; a slot answers
// only for the tick it holds.
#include <cstdint>

#include "netplay/transport/vlox_input_frame.h"

constexpr uint32_t kVLoxRingSlots = 128;

struct VLoxRing {
    VLoxInputFrame slots[kVLoxRingSlots];
};

void vlox_ring_clear(VLoxRing *ring);
// Replaces slot tick mod 128; a frame that is not valid is ignored.
void vlox_ring_store(VLoxRing *ring, const VLoxInputFrame *frame);
// 1 and the frame when the slot holds this tick, else 0.
int vlox_ring_get(const VLoxRing *ring, uint32_t tick, VLoxInputFrame *out);
// The largest valid tick (unsigned), 0 when none.
uint32_t vlox_ring_highest_valid(const VLoxRing *ring);
