#pragma once
// SHA-256 (FIPS 180-4), computed by nettle (its SHA extension or SSSE3 code
// where the processor has it). No allocation, no global state: everything
// lives in the caller's context, so any thread may hash at any time.
#include <nettle/sha2.h>

#include <cstddef>
#include <cstdint>

struct PsxSha256Ctx {
    sha256_ctx nettle;
};

void psx_sha256_init(PsxSha256Ctx *ctx);
void psx_sha256_update(PsxSha256Ctx *ctx, const void *data, size_t size);
// Pads and writes the 32-byte digest; the context must be initialised again
// before it hashes another message.
void psx_sha256_final(PsxSha256Ctx *ctx, uint8_t out[32]);
void psx_sha256_compute(const void *data, size_t size, uint8_t out[32]);
