#include "disc/hash/crc32.h"

#include <libdeflate.h>

// libdeflate takes and returns the finished value (the register inverted).
uint32_t crc32_update(uint32_t crc, const void *data, size_t size) {
    return size == 0 ? crc : ~libdeflate_crc32(~crc, data, size);
}

uint32_t crc32_compute(const void *data, size_t size) { return libdeflate_crc32(0, data, size); }
