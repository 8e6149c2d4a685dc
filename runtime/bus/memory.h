#pragma once
// The memory bus: main RAM, scratchpad, BIOS ROM, the two mod windows and the
// route to the I/O registers. The memories themselves, the bus's counters
// and the timed loads generated code uses are in runtime/bus/memory_storage.h.
// Emulation thread only.
#include <cstddef>
#include <cstdint>

#include "runtime/bus/memory_storage.h"

struct CPUState;

// Hooked entry points: the CPUState bus callbacks. Reads return the value in
// the low bits (expansion region 1 reads all ones in every width).
uint32_t psx_read_word(uint32_t address);
uint32_t psx_read_half(uint32_t address);
uint32_t psx_read_byte(uint32_t address);
void psx_write_word(uint32_t address, uint32_t value);
void psx_write_half(uint32_t address, uint32_t value);
void psx_write_byte(uint32_t address, uint32_t value);

// Raw access: address decode plus all side effects of a RAM write.
uint32_t psx_read_word_raw(uint32_t address);
uint32_t psx_read_half_raw(uint32_t address);
uint32_t psx_read_byte_raw(uint32_t address);
void psx_write_word_raw(uint32_t address, uint32_t value);
void psx_write_half_raw(uint32_t address, uint32_t value);
void psx_write_byte_raw(uint32_t address, uint32_t value);

// Loads the BIOS image and resets the bus. A missing or short file prints a
// FATAL line on stderr and ends the process with exit code 1.
void memory_init(const char *bios_path);
// The same with the image already read (`size` bytes, `name` for the message).
void memory_init_image(const void *image, size_t size, const char *name);
// The same reset with the BIOS ROM cleared: the machine runs a built-in BIOS.
void memory_init_without_bios();
uint8_t *memory_get_ram_ptr();
uint8_t *memory_get_scratchpad_ptr();
void memory_set_sr_ptr(uint32_t *sr);

struct CPUState;
// Binds the CPU record's six bus callbacks to the hooked entry points and points
// the bus at its Status register (cache isolation).
void psx_cpu_bind_bus(CPUState *ctx);
uint32_t memory_get_sr();  // 0 while no SR is bound
uint32_t memory_get_bios_checksum();
// Whether the ROM holds an image (memory_init, memory_init_image), not zeros.
bool memory_bios_loaded();
// CRC-32 of the loaded ROM, computed over its 512 KiB at each call; 0 while
// no file is loaded.
uint32_t memory_compute_bios_crc32();
void memory_clear_low_boot_scratch();

// Bump allocators over the two mod windows: guest address, or 0 when it does not fit.
uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);

// Tests: forget both mod windows' allocations.
void memory_reset_mod_windows_for_test();
