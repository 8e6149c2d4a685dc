#pragma once
// The identity hashes of the launcher: CRC-32 and SHA-256 are the disc
// code's own under the launcher's names; SHA-1 (FIPS 180-4) with its hex text.
#include <cstddef>
#include <cstdint>

uint32_t tovrelui_crc32_compute(const void *data, size_t size);
void tovrelui_sha1_compute(const void *data, size_t size, uint8_t out[20]);
// 40 lower-case hex digits and a NUL.
void tovrelui_sha1_hex(const uint8_t digest[20], char out[41]);
uint8_t *tovrelui_sha256_compute(const void *data, size_t size, uint8_t out[32]);
