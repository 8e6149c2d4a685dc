// Machine-state blobs from outside (a save file): the header, the section
// table, inflation and every device's payload are checked before anything is
// applied. An accepted blob is then used (devices run for a frame), saved,
// loaded again and saved once more: both saves must match.
//
// A file blob carries a CRC-32 of its payload; the target recomputes it for
// the input so that mutations reach the sections behind it (the CRC check
// itself is exercised by the input's other bytes only when the word is 0).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/spu/spu.h"
#include "disc/cdrom/cdrom.h"
#include "disc/hash/crc32.h"
#include "fuzz/fuzz_support.h"
#include "gpu/processor/gpu.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/dma/dma.h"
#include "runtime/interrupts/timers.h"
#include "runtime/machine/psx_machine.h"
#include "state/blob/machine_blob.h"

namespace {
constexpr uint32_t kBios = 0x1234ABCD;
constexpr uint32_t kEntry = 0x80010000;
constexpr uint32_t kFrameCycles = 564480;

CPUState cpu;

std::vector<uint8_t> save_raw() {
    uint8_t *data = nullptr;
    size_t length = 0;
    FUZZ_REQUIRE(boot_state_save_buffer_raw(kBios, kEntry, &data, &length) == 1);
    std::vector<uint8_t> blob(data, data + length);
    std::free(data);
    return blob;
}

void use() {
    for (int i = 0; i < 4; i++) {
        timers_advance(kFrameCycles / 4);
        dma_advance(kFrameCycles / 4);
        cdrom_advance(kFrameCycles / 4);
    }
    static int16_t out[2 * 735];
    spu_render(out, 735);
    gpu_write_gp0(0x02203040);  // fill
    gpu_write_gp0(0x00100010);
    gpu_write_gp0(0x00200040);
    gpu_vblank_tick();
    gpu_read_gpustat();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *path = std::getenv("PSX_FUZZ_WRITE_SEED");
    if (!path) return 0;
    // The seed: a file blob of a machine that differs from power-on.
    psx_machine_power_on(&cpu);
    cpu.r[4] = 0x12345678;
    cpu.pc = 0x80010000;
    ram[0x1234] = 0xAB;
    timers_write(0x1F801118, 0x1234);
    use();
    FUZZ_REQUIRE(boot_state_save(kBios, kEntry, path) == 1);
    std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    psx_machine_power_on(&cpu);
    std::vector<uint8_t> blob(data, data + size);
    if (blob.size() >= kBootStateHeaderBytes) {
        uint32_t crc;
        std::memcpy(&crc, blob.data() + 32, 4);
        if (crc != 0) {
            crc = crc32_compute(blob.data() + kBootStateHeaderBytes, blob.size() - kBootStateHeaderBytes);
            if (crc == 0) crc = 1;  // 0 means "no CRC"
            std::memcpy(blob.data() + 32, &crc, 4);
        }
    }
    if (boot_state_load_buffer(blob.data(), blob.size(), kBios, kEntry) != 1) return 0;
    use();
    const std::vector<uint8_t> saved = save_raw();
    FUZZ_REQUIRE(boot_state_load_buffer(saved.data(), saved.size(), kBios, kEntry) == 1);
    FUZZ_REQUIRE(save_raw() == saved);
    return 0;
}
