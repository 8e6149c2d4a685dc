#pragma once
// Dispatcher: turns guest addresses into calls of generated functions until the
// guest returns where the host caller wants. Emulation thread only.
#include <cstdint>

struct CPUState;

extern int g_psx_dispatch_depth;  // nesting of psx_dispatch_impl
extern int g_psx_call_bail;       // a nested guest call came back wrong; outer levels unwind
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;

// Runs guest code from address until control returns to expected_return on the same stack.
void psx_dispatch_call(CPUState *ctx, uint32_t address, uint32_t expected_return);

// 1 when (address AND 0x1FFFFFFF) lies in the game text 0x10000-0x78FFF.
int psx_game_address_in_text(uint32_t address);
// Whether RAM still holds exactly the translated bytes of the game function at address.
int psx_game_text_native_ok(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);
// Runs the validated generated game function for address; 1 when it ran.
int psx_dispatch_game_compiled(CPUState *ctx, uint32_t address);
