#include "state/session_config_standin.h"

#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"

SessionConfigStandin g_session_config_standin;

void session_config_standin_reset() { g_session_config_standin = SessionConfigStandin{}; }

void psx_rewind_set_enabled(int enabled) { g_session_config_standin.rewind_enabled = enabled; }
void psx_rewind_set_depth(int depth) { g_session_config_standin.rewind_depth = depth; }
void psx_rewind_set_interval(int interval) { g_session_config_standin.rewind_interval = interval; }

void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc) {
    g_session_config_standin.rewind_checksum = bios_checksum;
    g_session_config_standin.rewind_entry_pc = entry_pc;
}

void psx_selfcheck_init(CPUState *ctx, uint32_t bios_checksum, uint32_t entry_pc) {
    g_session_config_standin.selfcheck_cpu = ctx;
    g_session_config_standin.selfcheck_checksum = bios_checksum;
    g_session_config_standin.selfcheck_entry_pc = entry_pc;
}
