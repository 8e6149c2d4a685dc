/*
 * Computes the size, CRC-32, identity hash and word sum of a file held in memory, and stores the
 * word sum of the built-in image for later queries.
 */
#include "frontend/boot/bios_image_fields.h"

#include <cstring>

#include "disc/hash/crc32.h"

namespace {
uint32_t s_bundled_word_sum = 0;
}

BiosFileIdentity bios_identity_of_bytes(const void *data, size_t size) {
    BiosFileIdentity id;
    id.size = size;
    id.crc32 = crc32_compute(data, size);
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a, as the translator stamps the record
    for (size_t i = 0; i < size; i++) h = (h ^ bytes[i]) * 0x100000001B3ull;
    id.identity_hash = h;
    uint32_t sum = 0;
    // Only whole words are added, and the sum wraps at 32 bits: 10 bytes give the words at 0 and
    // 4, and the last two bytes are left out.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t word;
        std::memcpy(&word, bytes + i, 4);  // little-endian host, as the console reads it
        sum += word;
    }
    id.word_sum = sum;
    return id;
}

uint32_t bios_bundled_word_sum() { return s_bundled_word_sum; }
void bios_set_bundled_word_sum(uint32_t sum) { s_bundled_word_sum = sum; }
