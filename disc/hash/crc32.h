#pragma once
// CRC-32 (ISO-HDLC / IEEE 802.3: reflected, polynomial 0xEDB88320), computed
// by libdeflate (carry-less multiplication where the processor has it, sliced
// tables otherwise). Safe to call from any thread.
#include <cstddef>
#include <cstdint>

// Continues a CRC over `size` bytes with the raw register in and out: start from
// 0xFFFFFFFF, feed pieces of any length, invert the last result.
uint32_t crc32_update(uint32_t crc, const void *data, size_t size);

// Finished CRC-32 of one buffer (0 for zero bytes; "123456789" gives 0xCBF43926).
uint32_t crc32_compute(const void *data, size_t size);
