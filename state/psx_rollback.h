#pragma once
// Rollback engine services used by the emulated console.
#include <cstdint>

// The rollback engine's last known good guest block pc; 0 when none.
uint32_t psx_netplay_rb_sticky_bb_pc();
