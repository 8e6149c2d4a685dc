#pragma once
// Rollback engine services used by the emulated console.
#include <cstdint>

// The rollback engine's last known good guest block pc; 0 when none.
uint32_t psx_netplay_rb_sticky_bb_pc();
struct CPUState;
// While a top-level resume is in force: a pc to continue at when the guest's
// code ended with pc 0 (stored in *pc, returns 1); otherwise clears the
// top-level resume flag and returns 0.
int psx_netplay_rb_recover_null_pc(CPUState *ctx, uint32_t *pc);
