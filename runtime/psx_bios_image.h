#pragma once
// The active BIOS backend as the dispatcher, the kernel blessing and the BIOS
// shortcuts read it: its dispatch entries, its image record and the kernel
// functions' RAM ranges. Set by psx_bios_activate (runtime/psx_bios_backend.h,
// which also keeps the registry). Emulation thread only.
#include <cstdint>

struct CPUState;

// Image record of a backend (copied whole into psx_bios_image on activation).
struct PsxBiosImage {
    uint32_t kernel_lo;              // kernel window start in RAM
    uint32_t kernel_hi;              // kernel window end, exclusive
    uint32_t kernel_rom_offset;      // offset of the kernel image in the ROM
    uint32_t shell_entry;            // anchor of the boot skip (0 = none)
    uint32_t event_callback_return;  // anchor of the shortcut kernel-call tier (0 = none)
    uint32_t rom_size;
    uint64_t identity_hash;
    const char *sha256_hex;  // 64 lower-case hex characters
    const char *name;
    uint32_t builtin;  // 1 = built into the program, not user-selectable
    // CRC-32 and 32-bit word sum of the ROM file this record stands for. The
    // generated records leave them 0: activation takes them from the file the
    // front end identified, or else from the ROM as loaded.
    uint32_t crc32;
    uint32_t word_sum;
};

// One kernel dispatch key with the RAM range [start, end) of its function.
struct PsxBiosKernelBody {
    uint32_t key;
    uint32_t start;
    uint32_t end;
};

struct PsxBiosBackend {
    const PsxBiosImage *image;
    void (*dispatch)(CPUState *ctx, uint32_t address);
    void (*dispatch_call)(CPUState *ctx, uint32_t address, uint32_t expected_return);
    const PsxBiosKernelBody *kernel_bodies;
    uint32_t kernel_body_count;
};

// The backend activated last (null before) and copies of its image record and
// kernel body table.
extern const PsxBiosBackend *psx_bios_active;
extern PsxBiosImage psx_bios_image;
extern const PsxBiosKernelBody *psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
