#pragma once
// BIOS high-level shortcuts: what the dispatcher and BIOS activation use.

// calls: answer BIOS event calls directly; skip: skip the boot intro.
void psx_bios_hle_configure(int calls, int skip);
