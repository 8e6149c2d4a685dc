// MDEC decode command: run-length blocks, dequantisation, IDCT and pixel
// output in 4-, 8-, 15- and 24-bit form.
#include <array>
#include <cstring>

#include "devices/mdec/mdec_idct.h"
#include "devices/mdec/mdec_state.h"
#include "runtime/cycles/psx_clock.h"

namespace {

constexpr uint16_t kEndOfBlock = 0xFE00;

// 8-bit unsigned channel to 5 bits: min((u + 4) >> 3, 31).
constexpr std::array<uint8_t, 256> make_five_bit() {
    std::array<uint8_t, 256> t{};
    for (int u = 0; u < 256; ++u) t[u] = static_cast<uint8_t>((u + 4) >> 3 > 31 ? 31 : (u + 4) >> 3);
    return t;
}
constexpr std::array<uint8_t, 256> kFiveBit = make_five_bit();

int32_t sext10(uint32_t v) { return static_cast<int32_t>(v << 22) >> 22; }

int16_t limit_coef(int32_t v) { return static_cast<int16_t>(v < -0x4000 ? -0x4000 : v > 0x3FFF ? 0x3FFF : v); }

// Rounds a dequantised value away from the half step toward zero.
int32_t toward_zero(int32_t v, int32_t c) { return c > 0 ? v - 8 : c < 0 ? v + 8 : v; }

struct Input {
    const uint16_t *p;
    uint32_t pos, count;
    bool empty() const { return pos >= count; }
};

// Reads one block's run-length words into coefficients (column-major).
void read_block(Input &in, const uint8_t q[64], int16_t coef[64]) {
    std::memset(coef, 0, 64 * sizeof(int16_t));
    while (in.p[in.pos] == kEndOfBlock && in.pos + 1 < in.count) ++in.pos;  // padding between blocks
    const uint16_t dc = in.p[in.pos++];
    const int32_t qscale = dc >> 10;
    const int32_t c = sext10(dc);
    coef[0] = limit_coef(q[0] == 0 ? c * 32 : toward_zero(c * q[0] * 16, c));
    int index = 0;
    while (index < 63 && !in.empty()) {
        const uint16_t w = in.p[in.pos++];
        if (w == kEndOfBlock) break;
        index += (w >> 10) + 1;
        if (index > 63) break;
        const int32_t ac = sext10(w);
        const int32_t m = q[index] * qscale;
        const int32_t v = m == 0 ? ac * 32 : toward_zero(((ac * m) >> 3) * 16, ac);
        coef[zigzag_to_linear[index]] = limit_coef(v);
    }
}

bool append_output(uint32_t bytes, uint8_t **dst) {
    if (!mdec_grow(reinterpret_cast<void **>(&mdec.out_buf), &mdec.out_alloc, mdec.out_len + bytes, kMdecOutAllocStart,
                   1))
        return false;
    *dst = mdec.out_buf + mdec.out_len;
    mdec.out_len += bytes;
    return true;
}

// A 4-bit pixel: unsigned output rounds the 8-bit value u to min(15, (u + 8) >> 4)
// as the console does; signed output keeps the top nibble of the signed byte.
uint8_t nibble(int8_t v) {
    const uint8_t byte = static_cast<uint8_t>(v);
    if (mdec.out_signed) return byte >> 4;
    const int rounded = ((byte ^ 0x80) + 8) >> 4;
    return static_cast<uint8_t>(rounded < 15 ? rounded : 15);
}

void output_mono(const int8_t px[64]) {
    const uint8_t bias = mdec.out_signed ? 0 : 0x80;
    uint8_t *dst;
    if (mdec.out_depth == 0) {
        // 4-bit, two pixels per byte, first in the low nibble.
        if (!append_output(32, &dst)) return;
        for (int i = 0; i < 32; ++i) dst[i] = static_cast<uint8_t>(nibble(px[2 * i]) | nibble(px[2 * i + 1]) << 4);
        return;
    }
    if (!append_output(64, &dst)) return;
    for (int i = 0; i < 64; ++i) dst[i] = static_cast<uint8_t>(px[i]) ^ bias;
}

// A 16x16 macroblock from Cr, Cb and the four luma blocks.
void output_colour(const int8_t blocks[6][64]) {
    const bool depth24 = mdec.out_depth == 2;
    uint8_t *dst;
    if (!append_output(depth24 ? 768 : 512, &dst)) return;
    const uint16_t xor15 = static_cast<uint16_t>((mdec.out_bit15 ? 0x8000 : 0) ^ (mdec.out_signed ? 0x4210 : 0));
    for (int y = 0; y < 16; ++y) {
        for (int half = 0; half < 2; ++half) {
            const int8_t *luma = blocks[2 + (y >> 3) * 2 + half] + (y & 7) * 8;
            int8_t cr[8], cb[8];
            for (int i = 0; i < 8; ++i) {
                const int c = ((y >> 1) * 8) + half * 4 + (i >> 1);
                cr[i] = blocks[0][c];
                cb[i] = blocks[1][c];
            }
            uint8_t rgb[24];
            g_mdec_rgb24_row(luma, cr, cb, depth24 && mdec.out_signed, rgb);
            if (depth24) {
                std::memcpy(dst, rgb, 24);
                dst += 24;
                continue;
            }
            for (int i = 0; i < 8; ++i) {
                const uint16_t v = static_cast<uint16_t>(
                    (kFiveBit[rgb[3 * i]] | kFiveBit[rgb[3 * i + 1]] << 5 | kFiveBit[rgb[3 * i + 2]] << 10) ^ xor15);
                dst[0] = static_cast<uint8_t>(v);
                dst[1] = static_cast<uint8_t>(v >> 8);
                dst += 2;
            }
        }
    }
}

void decode_mono(Input &in) {
    int16_t coef[64];
    int8_t px[64];
    while (!in.empty()) {
        ++mdec.blocks_started;
        read_block(in, mdec.quant_luma, coef);
        g_mdec_idct(coef, mdec.scale, px);
        output_mono(px);
        ++mdec.units_done;
    }
    mdec.decode_result = 1;
}

void decode_colour(Input &in) {
    int16_t coef[64];
    int8_t blocks[6][64];  // Cr, Cb, Y1, Y2, Y3, Y4
    mdec.decode_result = 1;
    while (!in.empty()) {
        int k = 0;
        for (; k < 6 && !in.empty(); ++k) {
            ++mdec.blocks_started;
            read_block(in, k < 2 ? mdec.quant_chroma : mdec.quant_luma, coef);
            g_mdec_idct(coef, mdec.scale, blocks[k]);
        }
        if (k < 6) {
            mdec.decode_result = static_cast<uint32_t>(k) + 2;  // input ended inside the macroblock
            break;
        }
        output_colour(blocks);
        ++mdec.units_done;
    }
    mdec_last_color_decode_cycle = static_cast<int64_t>(psx_cycle_count);
}

}  // namespace

void mdec_decode() {
    ++g_mdec_decode_count;
    mdec.out_len = mdec.out_pos = 0;  // unread output of the previous decode is dropped
    mdec.units_done = mdec.blocks_started = mdec.decode_result = mdec.halfwords_consumed = 0;
    mdec.halfwords_at_start = mdec.param_count;
    Input in{mdec.params, 0, mdec.param_count};
    if (mdec.out_depth >= 2)
        decode_colour(in);
    else
        decode_mono(in);
    mdec.halfwords_consumed = in.pos;
}
