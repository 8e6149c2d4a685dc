#pragma once
// The GTE's perspective division (H / SZ3) through its reciprocal table.
#include <array>
#include <cstdint>

// Entry i = min(255, max(0, ((40000h / (i + 100h)) + 1) / 2 - 101h)): the
// console's reciprocal seed table, built exactly at compile time.
constexpr std::array<uint8_t, 257> gte_build_div_table() {
    std::array<uint8_t, 257> t{};
    for (int i = 0; i <= 256; ++i) {
        int v = ((0x40000 / (i + 0x100)) + 1) / 2 - 0x101;
        t[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return t;
}
inline constexpr std::array<uint8_t, 257> s_gte_div_table = gte_build_div_table();

// Quotient (H << 16) / SZ3 as the console's divider computes it, at most
// 1FFFFh. Requires H < 2 * SZ3 (the caller handles overflow).
uint32_t gte_unr_divide(uint16_t h, uint16_t sz3);
