#include "mods/mod_runtime_standin.h"

#include "mods/mod_runtime.h"
#include "platform/standin_log.h"

ModRuntimeStandin g_mod_runtime_standin;

void mod_runtime_standin_reset() { g_mod_runtime_standin = ModRuntimeStandin{}; }

int mod_runtime_patch_disc_sector(uint32_t lba, int kind, uint8_t *data, int length) {
    ModRuntimeStandin &d = g_mod_runtime_standin;
    d.patch_calls++;
    d.last_lba = lba;
    d.last_kind = kind;
    d.last_length = length;
    if (d.patch_enabled && data && d.patch_offset < length) data[d.patch_offset] = d.patch_byte;
    return 0;
}

void psx_mod_function_entry(CPUState *, uint32_t pc) { standin_log(g_mod_runtime_standin.function_entries, pc); }

void mod_runtime_on_savestate_loaded() { g_mod_runtime_standin.savestate_loads++; }
