#pragma once
// One seat's input for one tick: the unit in which pad inputs are sent,
// stored and published.
#include <cstdint>

constexpr int kVLoxInputBytes = 32;

struct VLoxInputFrame {
    uint32_t tick;
    uint16_t length;                // 0..32; 0 is a neutral input
    uint8_t data[kVLoxInputBytes];  // bytes beyond the length are zero
    uint8_t valid;
};
