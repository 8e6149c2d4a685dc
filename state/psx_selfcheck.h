#pragma once
#include <cstdint>

// Determinism self-check: 1 while active.
int psx_selfcheck_enabled();

struct CPUState;
// Safe-point executor: takes or loads the self-check's window snapshot.
void psx_selfcheck_poll(CPUState *ctx, uint32_t resume_pc);
// Binds the self-check to the machine's CPU, BIOS checksum and game entry PC.
void psx_selfcheck_init(CPUState *ctx, uint32_t bios_checksum, uint32_t entry_pc);
