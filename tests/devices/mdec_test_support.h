#pragma once
// Drives the MDEC through its data port the way a guest does.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "devices/mdec/mdec.h"
#include "runtime/cycles/psx_cycles.h"

namespace mdec_test {

constexpr uint32_t kData = 0x1F801820;
constexpr uint32_t kControl = 0x1F801824;
constexpr uint16_t kEnd = 0xFE00;

// DC or AC word: run or quantiser scale in bits 10-15, 10-bit signed value.
inline uint16_t rle(uint32_t top6, int32_t value) { return static_cast<uint16_t>(top6 << 10 | (value & 0x3FF)); }

inline void send(uint32_t word) { mdec_write(kData, word); }

// Sends halfwords as little-endian word pairs (a trailing odd one padded with 0).
inline void send_halfwords(const std::vector<uint16_t> &h) {
    for (size_t i = 0; i < h.size(); i += 2) send(h[i] | (i + 1 < h.size() ? uint32_t{h[i + 1]} << 16 : 0));
}

// Scale table with column 0 of every row = s and the rest 0 (halfword k holds S[k][0] << 3).
inline void load_scale_column0(int16_t s) {
    std::vector<uint16_t> h(64, 0);
    for (int k = 0; k < 8; ++k) h[k] = static_cast<uint16_t>(s << 3);
    send(0x60000000);
    send_halfwords(h);
}

inline void load_scale(const std::vector<uint16_t> &h) {
    send(0x60000000);
    send_halfwords(h);
}

inline void load_quant(uint8_t luma0, uint8_t chroma0, uint8_t rest = 1) {
    std::vector<uint16_t> h(64, static_cast<uint16_t>(rest | rest << 8));
    h[0] = static_cast<uint16_t>(luma0 | rest << 8);
    h[32] = static_cast<uint16_t>(chroma0 | rest << 8);
    send(0x40000001);
    send_halfwords(h);
}

inline uint32_t decode_command(uint32_t depth, bool is_signed, bool bit15, size_t halfwords) {
    return 0x20000000u | depth << 27 | (is_signed ? 1u << 26 : 0) | (bit15 ? 1u << 25 : 0) |
           static_cast<uint32_t>((halfwords + 1) / 2);
}

inline void decode(uint32_t depth, bool is_signed, bool bit15, const std::vector<uint16_t> &h) {
    send(decode_command(depth, is_signed, bit15, h.size()));
    send_halfwords(h);
}

inline std::vector<uint8_t> read_output() {
    std::vector<uint8_t> out;
    while (mdec_dma_read_ready()) {
        uint32_t w = mdec_read(kData);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return out;
}

inline MdecDebugState state() {
    MdecDebugState s;
    mdec_debug_get_state(&s);
    return s;
}

class MdecTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycles_reset_for_boot();
        mdec_init();
    }
};

}  // namespace mdec_test
