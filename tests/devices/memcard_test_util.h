/*
 * Binds the two card slots to a folder and builds the bytes a test sends to read or write one
 * sector.
 */
#pragma once
// Card transactions on the SIO port and card folders for memory-card tests.
#include <string>
#include <vector>

#include "devices/sio/memcard.h"
#include "tests/devices/sio_test_util.h"
#include "tests/support/temp_dir.h"

namespace memcard_test {

using Bytes = std::vector<uint8_t>;

inline void bind_cards(const std::string &dir, bool slot2 = true) {
    const MemcardSlotConfig slots[2] = {{"", 1}, {"", slot2 ? 1 : 0}};
    memcard_init_slots(dir.c_str(), slots);
}

inline Bytes read_cmd(int sector) {
    Bytes b = {0x81, 0x52, 0, 0, (uint8_t)(sector >> 8), (uint8_t)sector, 0, 0, 0, 0};
    // Ten bytes of command and reply slots, 128 of data and 2 closing ones: 140 in all.
    b.resize(b.size() + 128 + 2, 0);
    return b;
}

// The checksum is the XOR of both sector bytes and the data; a nonzero checksum_delta spoils it on
// purpose. The sector number is not range-checked, so bad ones can be sent too.
inline Bytes write_cmd(int sector, const Bytes &data, int checksum_delta = 0) {
    uint8_t hi = (uint8_t)(sector >> 8), lo = (uint8_t)sector;
    uint8_t x = hi ^ lo;
    for (uint8_t d : data) x ^= d;
    Bytes b = {0x81, 0x57, 0, 0, hi, lo};
    b.reserve(b.size() + data.size() + 4);
    b.insert(b.end(), data.begin(), data.end());
    b.push_back((uint8_t)(x + checksum_delta));
    b.insert(b.end(), {0, 0, 0});
    return b;
}

}  // namespace memcard_test
