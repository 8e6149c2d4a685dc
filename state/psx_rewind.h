#pragma once
// Rewind ring: the safe-point executor of captures and loads.
#include <cstdint>

struct CPUState;

void psx_rewind_poll(CPUState *ctx, uint32_t resume_pc);

void psx_rewind_set_enabled(int enabled);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
// The BIOS checksum and game entry PC the ring's captures belong to.
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
