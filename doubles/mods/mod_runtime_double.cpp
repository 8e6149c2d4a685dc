/*
 * Logs function entries and sector patch calls, and can overwrite one chosen byte of the sector
 * buffer in place.
 */
#include "doubles/mods/mod_runtime_double.h"

#include "mods/mod_runtime.h"

ModRuntimeDouble g_mod_runtime_double;

void mod_runtime_double_reset() { g_mod_runtime_double = ModRuntimeDouble{}; }

int mod_runtime_patch_disc_sector(uint32_t lba, int kind, uint8_t *data, int length) {
    ModRuntimeDouble &d = g_mod_runtime_double;
    d.patch_calls++;
    d.last_lba = lba;
    d.last_kind = kind;
    d.last_length = length;
    // Needs the switch on, a buffer and an offset below the length: 2047 fits length 2048, 2048
    // does not.
    if (d.patch_enabled && data && d.patch_offset < length) data[d.patch_offset] = d.patch_byte;
    return 0;
}

void psx_mod_function_entry(CPUState *, uint32_t pc) { g_mod_runtime_double.function_entries.push_back(pc); }
