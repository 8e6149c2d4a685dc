#pragma once
// Kernel bless: the translated BIOS kernel copy in low RAM may run only while
// that RAM still equals the ROM image it was copied from. Emulation thread only.
#include <cstdint>

struct PsxKernelBlessStats {
    uint64_t rows;
    uint64_t blessed;
    uint64_t cursed;
    uint64_t native_hits;
    uint64_t verifies;
    uint64_t invalidations;
};

// 1 when the RAM key may run its translated kernel function.
int psx_kernel_bless_dispatchable(uint32_t key);
// A guest store into RAM below 0x10000.
void kbless_note_write(uint32_t address);
// A range of RAM replaced at once (state load, code marked dirty).
void psx_kernel_bless_note_range(uint32_t address, uint32_t length);
void psx_kernel_bless_stats(PsxKernelBlessStats *out);
void psx_kernel_bless_resync_after_restore();
void psx_kernel_bless_reset_for_boot();
