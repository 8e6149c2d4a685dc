/*
 * Logs the pc of each function-entry call in one global record, which a reset replaces with an
 * empty one.
 */
#include "mods/mod_runtime_standin.h"

#include "mods/mod_runtime.h"
#include "platform/standin_log.h"

ModRuntimeStandin g_mod_runtime_standin;

void mod_runtime_standin_reset() { g_mod_runtime_standin = ModRuntimeStandin{}; }

void psx_mod_function_entry(CPUState *, uint32_t pc) { standin_log(g_mod_runtime_standin.function_entries, pc); }
