/*
 * Arms each BIOS shortcut only when it is requested and the active image has a nonzero address for
 * it; the flags are latched, so configure must run again after psx_bios_image changes.
 */
#include "runtime/bios_hle_standin.h"

#include "platform/standin_log.h"
#include "runtime/bios_hle.h"
#include "runtime/psx_bios_backend.h"

std::vector<std::pair<int, int>> g_bios_hle_configures;

namespace {
int s_kernel_tier;
int s_boot_skip;
}  // namespace

void psx_bios_hle_configure(int calls, int skip) {
    standin_log(g_bios_hle_configures, {calls, skip});
    s_kernel_tier = calls && psx_bios_image.event_callback_return != 0;
    s_boot_skip = skip && psx_bios_image.shell_entry != 0;
}

int psx_bios_hle_boot_skip_enabled() { return s_boot_skip; }

const char *psx_bios_hle_backend_name() { return s_kernel_tier ? "HLE (LLE fallback)" : "LLE (translated BIOS)"; }
