/*
 * Hashes a byte stream with SHA-1 and, independently of that, encodes bytes as Base64. A hash runs
 * as init, then any number of updates, then one final; the state carries the chaining words, a
 * partly filled 64-byte block and the bit count between those calls. Update and final hand each
 * full block to sha1_process, which folds it into the chaining words.
 */
#include "netplay/transport/vlox_sha1.h"

#include <cstring>

namespace {

// n must stay within 1 to 31: with 0 the right shift would be by 32, which is undefined. The
// callers pass 1, 5 and 30.
uint32_t rol(uint32_t v, int n) { return v << n | v >> (32 - n); }

}  // namespace

void vlox_sha1_init(VLoxSha1State *s) {
    static const uint32_t kInitial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::memcpy(s->h, kInitial, sizeof kInitial);
    s->fill = 0;
    s->bits = 0;
}

void sha1_process(VLoxSha1State *s, const uint8_t block[64]) {
    uint32_t w[80];
    // Words are read big-endian whatever the host: bytes 61 62 63 80 (hex) give 0x61626380.
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               block[4 * i + 3];
    for (int i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = s->h[0], b = s->h[1], c = s->h[2], d = s->h[3], e = s->h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        // Sums wrap modulo 2^32, as SHA-1 requires. t needs the old a to e, so it is formed before
        // they shift.
        const uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    s->h[0] += a;
    s->h[1] += b;
    s->h[2] += c;
    s->h[3] += d;
    s->h[4] += e;
}

void vlox_sha1_update(VLoxSha1State *s, const void *data, size_t length) {
    const auto *p = static_cast<const uint8_t *>(data);
    s->bits += uint64_t(length) * 8;
    while (length > 0) {
        // fill is below 64 here, so each pass takes at least one byte. With fill 60 and 10 bytes
        // to add, 4 complete the block, it is processed, and 6 stay buffered.
        const size_t take = length < 64 - s->fill ? length : 64 - s->fill;
        std::memcpy(s->block + s->fill, p, take);
        s->fill += take;
        p += take;
        length -= take;
        if (s->fill == 64) {
            sha1_process(s, s->block);
            s->fill = 0;
        }
    }
}

void vlox_sha1_final(VLoxSha1State *s, uint8_t digest[20]) {
    const uint64_t bits = s->bits;
    s->block[s->fill++] = 0x80;
    // The bit count needs the last 8 bytes of a block. A 55-byte tail leaves fill at 56 and still
    // fits; a 56-byte tail makes it 57, so this block is zero-filled and the count goes into
    // another.
    if (s->fill > 56) {
        std::memset(s->block + s->fill, 0, 64 - s->fill);
        sha1_process(s, s->block);
        s->fill = 0;
    }
    std::memset(s->block + s->fill, 0, 56 - s->fill);
    for (int i = 0; i < 8; i++) s->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
    sha1_process(s, s->block);
    for (int i = 0; i < 20; i++) digest[i] = uint8_t(s->h[i / 4] >> (24 - 8 * (i % 4)));
}

void vlox_sha1(const void *data, size_t length, uint8_t digest[20]) {
    VLoxSha1State s;
    vlox_sha1_init(&s);
    if (length) vlox_sha1_update(&s, data, length);
    vlox_sha1_final(&s, digest);
}

int vlox_base64_encode(const uint8_t *data, size_t n, char *out, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // text leaves out the NUL, so size must exceed it: 4 input bytes make 8 characters and need 9
    // bytes of room. The upper limit keeps the returned length within int.
    const size_t text = (n + 2) / 3 * 4;
    if (!out || (!data && n) || text >= size || text > 2147483647u) return -1;
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        // Missing input bytes count as zero and their characters become "=": the single byte 0x4D
        // gives indices 19 and 16, so "TQ==".
        const uint32_t v =
            uint32_t(data[i]) << 16 | (i + 1 < n ? uint32_t(data[i + 1]) << 8 : 0) | (i + 2 < n ? data[i + 2] : 0);
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < n ? kAlphabet[v & 63] : '=';
    }
    out[o] = 0;
    return int(o);
}
