#pragma once
// Device snapshot records from outside: a record the reader accepts must
// leave the device usable (the target's `use`), and what the device saves
// afterwards must read back and save again byte for byte.
#include <cstdint>
#include <vector>

#include "devices/mdec/mdec.h"
#include "devices/sio/memcard.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "disc/cdrom/cdrom.h"
#include "fuzz/fuzz_support.h"
#include "gpu/processor/gpu.h"
#include "runtime/bus/io_registers.h"
#include "runtime/cpu_state.h"
#include "runtime/dma/dma.h"
#include "runtime/interrupts/timers.h"
#include "runtime/machine/psx_machine.h"

// Every device at power-on, the cards bound in the fuzz folder (once: later
// power-ons leave them as they are).
inline void fuzz_reset_devices() {
    static CPUState cpu;
    static bool cards_bound = false;
    PsxMachineBoot boot;
    if (!cards_bound) boot.memcard_dir = fuzz_dir().c_str();
    cards_bound = true;
    psx_machine_power_on(&cpu, boot);
}

template <auto Bytes, auto Write, auto Read>
int fuzz_snapshot_record(const uint8_t *data, size_t size, void (*use)()) {
    fuzz_reset_devices();
    if (!Read(data, size)) return 0;
    use();
    std::vector<uint8_t> saved(Bytes());
    Write(saved.data());
    FUZZ_REQUIRE(Read(saved.data(), saved.size()));
    std::vector<uint8_t> again(Bytes());
    Write(again.data());
    FUZZ_REQUIRE(saved == again);
    return 0;
}

// Seeds: the record of a device brought into a known state by `prepare`.
template <auto Bytes, auto Write>
std::vector<uint8_t> fuzz_snapshot_seed(void (*prepare)()) {
    fuzz_reset_devices();
    prepare();
    std::vector<uint8_t> rec(Bytes());
    Write(rec.data());
    return rec;
}

// LLVMFuzzerInitialize of a snapshot target: with PSX_FUZZ_WRITE_SEED set,
// write the device's seed record to that file and stop (scripts/fuzz.sh and
// the corpus use this to refresh the seeds after a record layout change).
template <auto Bytes, auto Write>
void fuzz_snapshot_seed_on_request(void (*prepare)()) {
    const char *path = std::getenv("PSX_FUZZ_WRITE_SEED");
    if (!path) return;
    std::vector<uint8_t> rec = fuzz_snapshot_seed<Bytes, Write>(prepare);
    std::FILE *f = std::fopen(path, "wb");
    FUZZ_REQUIRE(f && std::fwrite(rec.data(), 1, rec.size(), f) == rec.size());
    std::fclose(f);
    std::exit(0);
}

#define PSX_FUZZ_SNAPSHOT_TARGET(dev, prepare, use)                                                                    \
    extern "C" int LLVMFuzzerInitialize(int *, char ***) {                                                             \
        fuzz_snapshot_seed_on_request<dev##_snapshot_bytes, dev##_snapshot_write>(prepare);                            \
        return 0;                                                                                                      \
    }                                                                                                                  \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {                                          \
        return fuzz_snapshot_record<dev##_snapshot_bytes, dev##_snapshot_write, dev##_snapshot_read>(data, size, use); \
    }

constexpr uint32_t kFuzzFrameCycles = 564480;  // one 60 Hz frame of guest cycles
