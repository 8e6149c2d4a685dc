#pragma once
// BIOS backends: the translated BIOS images linked into the program, and the
// one the front end activates. Emulation thread only.
#include <cstdint>

#include "runtime/cpu_state.h"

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

constexpr uint32_t PSX_BIOS_REGISTRY_CAP = 8;
extern const PsxBiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_CAP];
extern uint32_t psx_bios_registry_count;

extern const PsxBiosBackend *psx_bios_active;
extern PsxBiosImage psx_bios_image;
extern const PsxBiosKernelBody *psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;

// Generated dispatch units register their backend from a static constructor.
// Registering the same backend twice keeps one entry; 0 when the registry is full.
int psx_bios_register_backend(const PsxBiosBackend *backend);

const PsxBiosBackend *psx_bios_find(const char *name);
const PsxBiosBackend *psx_bios_bundled();
int psx_bios_has_selectable();
// 1 when the backend (with an image) is now active; 0 for null or image-less.
int psx_bios_activate(const PsxBiosBackend *backend);
