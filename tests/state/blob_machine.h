#pragma once
// The machine the state tests save and load as blobs: its power-on for a
// test, and a raw save of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gpu/processor/gpu_vram_dirty.h"
#include "runtime/cpu_state.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/machine/psx_machine_state.h"
#include "state/blob/machine_blob.h"

namespace psx_test {

// The BIOS checksum and entry point the tests' blobs carry.
constexpr uint32_t kBlobBios = 0x1234ABCD;
constexpr uint32_t kBlobEntry = 0x80010000;

// Powers the machine on with no host drawing sound from it; VRAM rows are
// tracked as drawn when `track_rows` (what a snapshot pool copies).
inline void power_on_blob_machine(CPUState &cpu, bool track_rows) {
    gpu_vram_dirty_set_tracking(track_rows ? 1 : 0);
    boot_state_vram_mirror_reset();
    psx_machine_power_on(&cpu);
    psx_machine_state_set_host_sync({});
}

// The machine as a raw blob (uncompressed, without a CRC).
inline std::vector<uint8_t> save_raw_blob(uint32_t bios = kBlobBios, uint32_t entry = kBlobEntry) {
    uint8_t *data = nullptr;
    size_t length = 0;
    EXPECT_EQ(boot_state_save_buffer_raw(bios, entry, &data, &length), 1);
    std::vector<uint8_t> blob(data, data + length);
    std::free(data);
    return blob;
}

}  // namespace psx_test
