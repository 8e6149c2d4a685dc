/*
 * Steers native runs and nested calls through two optional function pointers and logs the
 * addresses that reach them. The depth and bail globals live outside the record, so the reset
 * clears them one by one.
 */
#include "doubles/runtime/psx_dispatch_double.h"

#include <algorithm>

#include "runtime/psx_dispatch.h"

DispatchDouble g_dispatch_double;
int g_psx_dispatch_depth = 0;
int g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;

void dispatch_double_reset() {
    g_dispatch_double = DispatchDouble{};
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    g_psx_bail_first = 0;
    g_psx_bail_resolved = 0;
}

void psx_dispatch_call(CPUState *ctx, uint32_t address, uint32_t expected) {
    g_dispatch_double.calls.push_back(address);
    if (g_dispatch_double.call_function) g_dispatch_double.call_function(ctx, address, expected);
}

int psx_game_address_in_text(uint32_t address) {
    // The mask drops the top three address bits and the unsigned subtraction folds both bounds
    // into one compare: 0x80010000 gives 0 and passes, 0x80078FFF gives 0x68FFF and passes,
    // 0x8000FFFF wraps to 0xFFFFFFFF and fails.
    return (address & 0x1FFFFFFFu) - 0x10000u <= 0x68FFFu;
}

int psx_game_text_native_ok(uint32_t address) {
    const auto &ok = g_dispatch_double.native_ok;
    return std::find(ok.begin(), ok.end(), address) != ok.end();
}

int psx_game_text_native_ok_full(uint32_t address) { return psx_game_text_native_ok(address); }

int psx_dispatch_game_compiled(CPUState *ctx, uint32_t address) {
    // A refused address is not logged, so compiled_runs lists only runs that reached
    // game_function.
    if (!psx_game_text_native_ok(address) || !g_dispatch_double.game_function) return 0;
    g_dispatch_double.compiled_runs.push_back(address);
    g_dispatch_double.game_function(ctx, address);
    return 1;
}
