/*
 * Forwards to nettle's SHA-256 on a context the caller owns; the one-shot psx_sha256_compute runs
 * init, update and final in that order on a local one.
 */
#include "disc/hash/psx_sha256.h"

void psx_sha256_init(PsxSha256Ctx *ctx) { sha256_init(&ctx->nettle); }

void psx_sha256_update(PsxSha256Ctx *ctx, const void *data, size_t size) {
    sha256_update(&ctx->nettle, size, static_cast<const uint8_t *>(data));
}

void psx_sha256_final(PsxSha256Ctx *ctx, uint8_t out[32]) { sha256_digest(&ctx->nettle, SHA256_DIGEST_SIZE, out); }

void psx_sha256_compute(const void *data, size_t size, uint8_t out[32]) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, data, size);
    psx_sha256_final(&ctx, out);
}
