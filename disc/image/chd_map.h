#pragma once
// Decoding of the CHD v5 hunk map (internal to the CHD reader).
#include "disc/image/chd.h"

#include <cstddef>
#include <vector>

// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF, MSB first), used for
// the map and for every hunk.
uint16_t chd_crc16(const uint8_t *data, size_t size);

struct ChdMapParams {
    uint32_t hunk_count;
    uint32_t hunk_bytes;
    uint32_t unit_bytes;
    uint64_t first_offset;  // file offset of the first stored hunk
    uint16_t crc;           // of the decoded map
    uint8_t length_bits, self_bits, parent_bits;
};

// The most hunks a compressed map of `map_bytes` bytes can describe: a run of
// up to 273 hunks costs at least three bits. A header claiming more is refused
// before anything is sized from its hunk count.
uint64_t chd_map_hunk_limit(size_t map_bytes);

// Decodes the compressed map bit stream (the bytes after the 16-byte map header).
chd_error chd_decode_map(const uint8_t *bits, size_t size, const ChdMapParams &params,
                         std::vector<chd_map_entry> &entries);
