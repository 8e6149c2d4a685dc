#pragma once
// The console as one machine: power-on in the order the devices depend on
// each other, and the CPU record the machine runs. The devices the clock
// advances are listed in runtime/psx_machine_devices.h, the machine-state
// sections in runtime/psx_machine_state.h.
//
// Every program that runs the guest (the front end, the headless runner, the
// tests and the benchmarks) starts the machine here. Emulation thread only.
#include <cstdint>

struct CPUState;
struct GpuBackend;
struct MemcardSlotConfig;

struct PsxMachineBoot {
    // BIOS ROM image (512 KiB); null leaves the ROM cleared for a built-in BIOS.
    // A missing or short file ends the process (see memory_init).
    const char *bios_path = nullptr;
    // Renderer backend table; null selects the software rasterizer.
    const GpuBackend *renderer = nullptr;
    // Disc image for the drive; null or empty leaves the drive empty.
    const char *disc_path = nullptr;
    // Folder of the memory-card files; null leaves both slots without a card.
    const char *memcard_dir = nullptr;
    // Two slot records for that folder; null uses the default card files.
    const MemcardSlotConfig *memcard_slots = nullptr;
};

// Resets the clock, then memory and BIOS ROM, the renderer backend, GPU, DMA,
// MDEC, root counters, interrupt controller, SIO, SPU, CD-ROM drive and memory
// cards, in this order; then clears `cpu`, binds it to the bus, resets the
// instruction cache and leaves the scheduler without threads or escapes. The
// freeze heartbeat is the process's, started once by its owner, not here.
void psx_machine_power_on(CPUState *cpu, const PsxMachineBoot &boot = {});

// The CPU record of the last power-on (null before the first).
CPUState *psx_machine_cpu();

// The power-on in stages, for the front end's boot, which runs its own steps
// (renderer choice, pads, disc checks, memory cards, host bring-up) between
// them. psx_machine_power_on is these stages in order with the devices between.
//
// The clock and the debug words back at zero.
void psx_machine_reset_clock();
// RAM, scratchpad and the BIOS ROM (`bios_path` as in PsxMachineBoot).
void psx_machine_init_memory(const char *bios_path);
// DMA, MDEC, root counters, interrupt controller and SIO.
void psx_machine_init_bus_devices();
// Clears `cpu` and binds it to the bus; the scheduler starts without threads
// or escapes. `cpu` becomes psx_machine_cpu().
void psx_machine_init_cpu(CPUState *cpu);
