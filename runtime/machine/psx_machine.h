#pragma once
// The console as one machine: power-on in the order the devices depend on
// each other, and the CPU record the machine runs. The devices the clock
// advances are listed in runtime/machine/psx_machine_devices.h, the machine-state
// sections in runtime/machine/psx_machine_state.h.
//
// Every program that runs the guest (the front end, the headless runner, the
// tests and the benchmarks) starts the machine here. Emulation thread only.
#include <cstddef>
#include <cstdint>

struct CPUState;
struct GpuBackend;
struct MemcardSlotConfig;

// Host steps the power-on runs between its device stages, for the front
// end's boot (renderer choice, pads, disc checks, memory-card bookkeeping,
// host bring-up). Each returns -1 to go on, or an exit code that ends the
// power-on there; a null step is skipped.
struct PsxMachineHostSteps {
    void *ctx = nullptr;
    int (*before_gpu)(void *ctx) = nullptr;  // memory and BIOS ROM are in
    int (*after_gpu)(void *ctx) = nullptr;
    int (*before_spu)(void *ctx) = nullptr;  // the bus devices are reset
    int (*after_disc)(void *ctx) = nullptr;  // the drive holds the disc
    int (*before_cpu)(void *ctx) = nullptr;  // the memory cards are in
};

struct PsxMachineBoot {
    // BIOS ROM image (512 KiB); null leaves the ROM cleared for a built-in BIOS.
    // A missing or short file ends the process (see memory_init).
    const char *bios_path = nullptr;
    // The file at bios_path as read already (bios_image_size bytes), loaded
    // instead of reading it again; null reads bios_path.
    const void *bios_image = nullptr;
    size_t bios_image_size = 0;
    // Renderer backend table; null selects the software rasterizer.
    const GpuBackend *renderer = nullptr;
    // Disc image for the drive; null or empty leaves the drive empty.
    const char *disc_path = nullptr;
    // An image already open (a handle of disc/image/iso_reader_c.h), in place of
    // disc_path; the machine owns it from the call on.
    void *disc_image = nullptr;
    // With no disc_path, leaves a disc an earlier power-on inserted in the drive.
    bool keep_inserted_disc = false;
    // Folder of the memory-card files; with neither it nor memcard_slots, both
    // slots stay as they are (without a card before the first).
    const char *memcard_dir = nullptr;
    // Two slot records for that folder; null uses the default card files.
    const MemcardSlotConfig *memcard_slots = nullptr;
    PsxMachineHostSteps steps;
};

// Resets the clock, then memory and BIOS ROM, the renderer backend, GPU, DMA,
// MDEC, root counters, interrupt controller, SIO, SPU, CD-ROM drive and memory
// cards, in this order, with the host steps between; then clears `cpu`, binds
// it to the bus, resets the instruction cache and leaves the scheduler without
// threads or escapes. Returns -1, or the exit code of the host step that ended
// it. The freeze heartbeat is the process's, started once by its owner, not here.
int psx_machine_power_on(CPUState *cpu, const PsxMachineBoot &boot = {});

// The CPU record of the last power-on (null before the first).
CPUState *psx_machine_cpu();
