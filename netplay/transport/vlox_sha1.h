#pragma once
// SHA-1 (FIPS 180-4) and Base64 (RFC 4648, standard alphabet, "=" padding):
// what the WebSocket handshake and TURN REST credentials need. Any thread.
#include <cstddef>
#include <cstdint>

struct VLoxSha1State {
    uint32_t h[5];
    uint8_t block[64];
    size_t fill;
    uint64_t bits;
};

void vlox_sha1_init(VLoxSha1State *s);
void vlox_sha1_update(VLoxSha1State *s, const void *data, size_t length);
void vlox_sha1_final(VLoxSha1State *s, uint8_t digest[20]);
// The digest of `length` bytes (length 0: the empty message; data may then be null).
void vlox_sha1(const void *data, size_t length, uint8_t digest[20]);
// Compresses one 64-byte block into the chaining words.
void sha1_process(VLoxSha1State *s, const uint8_t block[64]);

// Base64 of n bytes into out (4 * ceil(n / 3) characters and a NUL); the
// text length, or -1 when it does not fit.
int vlox_base64_encode(const uint8_t *data, size_t n, char *out, size_t size);
