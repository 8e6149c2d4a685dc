#pragma once
// Stand-in dispatcher: the game text rule is the real one; native runs and
// nested calls are steered by the test.
#include <cstdint>
#include <vector>

struct CPUState;

struct DispatchDouble {
    // Addresses psx_game_text_native_ok(_full) accept.
    std::vector<uint32_t> native_ok;
    // Runs for psx_dispatch_game_compiled (when native_ok) and psx_dispatch_call.
    void (*game_function)(CPUState *ctx, uint32_t address) = nullptr;
    void (*call_function)(CPUState *ctx, uint32_t address, uint32_t expected) = nullptr;
    std::vector<uint32_t> compiled_runs;  // address of each psx_dispatch_game_compiled that ran
    std::vector<uint32_t> calls;          // address of each psx_dispatch_call
};

extern DispatchDouble g_dispatch_double;
void dispatch_double_reset();  // also clears depth and bail state
