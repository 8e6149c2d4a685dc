#pragma once
// Stand-in for the rollback engine's answers to the GPU.
#include <cstdint>

struct RollbackDouble {
    uint32_t sticky_bb_pc = 0;  // answer of psx_netplay_rb_sticky_bb_pc
};

extern RollbackDouble g_rollback_double;
void rollback_double_reset();
