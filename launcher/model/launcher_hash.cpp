/*
 * Provides CRC32, SHA-256 and SHA-1 over a buffer in memory. The first two are handed to the disc
 * hash code, while SHA-1 is worked out here: full 64-byte blocks are read straight from the input,
 * then the padded tail from a local buffer, all updating the same five state words.
 */
#include "launcher/model/launcher_hash.h"

#include <cstring>

#include "disc/hash/crc32.h"
#include "disc/hash/psx_sha256.h"

namespace {

// Needs n from 1 to 31, since a shift by 32 is undefined; the calls here use 1, 5 and 30.
uint32_t rotl(uint32_t v, int n) { return v << n | v >> (32 - n); }

void sha1_block(uint32_t h[5], const uint8_t *block) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               block[4 * i + 3];
    for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d), k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d, k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d, k = 0xCA62C1D6;
        }
        const uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d, d = c, c = rotl(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
}

}  // namespace

uint32_t tovrelui_crc32_compute(const void *data, size_t size) { return crc32_compute(data, size); }

uint8_t *tovrelui_sha256_compute(const void *data, size_t size, uint8_t out[32]) {
    psx_sha256_compute(data, size, out);
    return out;
}

void tovrelui_sha1_compute(const void *data, size_t size, uint8_t out[20]) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const auto *p = static_cast<const uint8_t *>(data);
    size_t left = size;
    for (; left >= 64; p += 64, left -= 64) sha1_block(h, p);
    // The tail, the 0x80 marker and the message length in bits, in one or two blocks.
    uint8_t tail[128] = {};
    // The check also keeps a null pointer with size 0 away from memcpy.
    if (left) std::memcpy(tail, p, left);
    tail[left] = 0x80;
    // The marker and the 8 length bytes need 9 bytes: a tail of 55 fills one block exactly, 56
    // needs a second.
    const size_t blocks = left < 56 ? 1 : 2;
    const uint64_t bits = uint64_t(size) * 8;
    // Written from the last byte backwards, so the length is big-endian: a 3-byte message puts 24
    // in tail[63].
    for (int i = 0; i < 8; i++) tail[blocks * 64 - 1 - i] = uint8_t(bits >> (8 * i));
    for (size_t b = 0; b < blocks; b++) sha1_block(h, tail + 64 * b);
    // State words go out high byte first: out[5] is h[1] shifted right by 16.
    for (int i = 0; i < 20; i++) out[i] = uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
}

void tovrelui_sha1_hex(const uint8_t digest[20], char out[41]) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 20; i++) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[40] = '\0';
}
