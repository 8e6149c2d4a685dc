#pragma once
// Stand-in for the rollback engine's answers to the GPU.
#include <cstdint>
#include <deque>

struct RollbackStandin {
    uint32_t sticky_bb_pc = 0;  // answer of psx_netplay_rb_sticky_bb_pc
    std::deque<uint32_t> recover_pcs;  // answers of psx_netplay_rb_recover_null_pc, in order
    uint32_t recover_calls = 0;
};

extern RollbackStandin g_rollback_standin;
void rollback_standin_reset();
