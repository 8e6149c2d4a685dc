#pragma once
// SHA-256 (FIPS 180-4). No allocation, no global state: everything lives in the
// caller's context, so any thread may hash at any time.
#include <cstddef>
#include <cstdint>

struct PsxSha256Ctx {
    uint32_t state[8];
    uint64_t total;      // message bytes fed so far
    uint8_t buffer[64];  // the current, incomplete block
    uint64_t buffered;   // bytes held in `buffer` (0..63 between calls)
};

void psx_sha256_init(PsxSha256Ctx *ctx);
void psx_sha256_update(PsxSha256Ctx *ctx, const void *data, size_t size);
// Pads and writes the 32-byte digest; the context is left finished, not reset.
void psx_sha256_final(PsxSha256Ctx *ctx, uint8_t out[32]);
void psx_sha256_compute(const void *data, size_t size, uint8_t out[32]);
