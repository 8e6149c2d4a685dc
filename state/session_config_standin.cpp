/*
 * Keeps the arguments of the latest psx_selfcheck_init call in one global record, which the reset
 * puts back to null and zeros.
 */
#include "state/session_config_standin.h"

#include "state/psx_selfcheck.h"

SessionConfigStandin g_session_config_standin;

void session_config_standin_reset() { g_session_config_standin = SessionConfigStandin{}; }

void psx_selfcheck_init(CPUState *ctx, uint32_t bios_checksum, uint32_t entry_pc) {
    g_session_config_standin.selfcheck_cpu = ctx;
    g_session_config_standin.selfcheck_checksum = bios_checksum;
    g_session_config_standin.selfcheck_entry_pc = entry_pc;
}
