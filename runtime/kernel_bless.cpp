// Kernel bless state. The mechanism stays disabled until a BIOS backend with a
// kernel window is active.
#include "runtime/kernel_bless.h"

#include <cstring>

int psx_kernel_bless_dispatchable(uint32_t) { return 0; }
void kbless_note_write(uint32_t) {}
void psx_kernel_bless_note_range(uint32_t, uint32_t) {}
void psx_kernel_bless_stats(PsxKernelBlessStats *out) {
    if (out) std::memset(out, 0, sizeof *out);
}
void psx_kernel_bless_resync_after_restore() {}
void psx_kernel_bless_reset_for_boot() {}
