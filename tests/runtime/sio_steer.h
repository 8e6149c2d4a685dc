#pragma once
// Puts the real SIO port into states the execution-core tests need, through
// its snapshot (offsets of the 581-byte record).
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/sio/sio.h"

namespace sio_steer {

inline void patch_u32(std::vector<uint8_t> &s, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) s[off + i] = (uint8_t)(v >> (8 * i));
}

// A card transaction in progress (card state 1) with byte-trace sequence `seq`.
inline void card_transaction_pending(uint32_t seq) {
    std::vector<uint8_t> s(sio_snapshot_bytes());
    sio_snapshot_write(s.data());
    patch_u32(s, 46, 1);     // card protocol state
    patch_u32(s, 545, seq);  // acknowledge byte sequence, restored as the trace sequence
    sio_snapshot_read(s.data(), (uint32_t)s.size());
}

// The port's older acknowledge countdown armed with `cycles`.
inline void countdown(uint32_t cycles) {
    std::vector<uint8_t> s(sio_snapshot_bytes());
    sio_snapshot_write(s.data());
    patch_u32(s, 529, 1);
    patch_u32(s, 533, cycles);
    sio_snapshot_read(s.data(), (uint32_t)s.size());
}

// Arms the card hand-off log: 0x81 written while the port is selected.
inline void arm_card_handoff() {
    sio_write(0x1F80104A, 0x0003);
    sio_write(0x1F801040, 0x81);
    sio_write(0x1F80104A, 0x0000);
}

}  // namespace sio_steer
