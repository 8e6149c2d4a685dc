#pragma once
// The memories behind the bus as the devices, the dirty-RAM tracking and
// generated code see them: main RAM, scratchpad and BIOS ROM as arrays, the
// bus's counters, the flags that send guest loads off their RAM fast path and
// the slow halves of the contract's inline loads. Defined with the bus
// (memory.cpp, memory_diag.cpp, memory_timed_loads.cpp); the bus's entry
// points are in runtime/bus/memory.h. Emulation thread only.
#include <cstdint>

struct CPUState;

constexpr uint32_t PSX_RAM_SIZE = 0x200000;         // 2 MiB main RAM
constexpr uint32_t PSX_SCRATCHPAD_SIZE = 0x400;     // 1 KiB data cache used as RAM
constexpr uint32_t PSX_BIOS_SIZE = 0x80000;         // 512 KiB BIOS ROM
constexpr uint32_t PSX_MOD_WINDOW_SIZE = 0x100000;  // each mod window: 1 MiB
constexpr uint32_t PSX_CACHE_CTRL_ADDR = 0xFFFE0130;
constexpr uint32_t PSX_MOD_MEMORY_BASE = 0x9F000000;
constexpr uint32_t PSX_MOD_GPU_DMA_BASE = 0x80F00000;

// Storage (zero at start, little-endian). The inline loads read `ram` directly.
extern uint8_t ram[PSX_RAM_SIZE];
extern uint8_t scratchpad[PSX_SCRATCHPAD_SIZE];
extern uint8_t bios_rom[PSX_BIOS_SIZE];
extern uint32_t cache_ctrl;

// Counters (idle detection reads the first two; the rest are diagnostics).
extern uint64_t g_mmio_access_count;
extern uint64_t g_guest_store_count;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_shadow_mmio_hits;

// Set while a data shard capture runs (disc/cdrom/data_shards.h): guest loads
// leave their RAM fast paths.
extern int g_ds_recording;

// Cached PSX_LOAD_DELAY switch: -1 until read, then 0 or 1.
extern int g_psx_load_delay;
int psx_load_delay_enabled();

// Timed loads for generated code (the slow half of the inline loads).
uint32_t psx_cyc_load_word_slow(CPUState *ctx, uint32_t address, int dest, uint32_t mask);
uint32_t psx_cyc_load_half_slow(CPUState *ctx, uint32_t address, int dest, uint32_t mask);
uint32_t psx_cyc_load_byte(CPUState *ctx, uint32_t address, int dest, uint32_t mask);
uint32_t psx_cyc_lwc2_read(CPUState *ctx, uint32_t address);
// Timing and scoreboard work of a word load, without the read.
uint32_t psx_cyc_load_word_timing_only(CPUState *ctx, uint32_t address, int dest, uint32_t mask);
