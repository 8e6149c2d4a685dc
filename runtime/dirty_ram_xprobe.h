#pragma once
// The interpreted/compiled boundary probe: compiled overlay code notes every
// guest call it hands back to the dispatcher. Emulation thread only.
#include <cstdint>

struct CPUState;

// phase 0 before the call, 1 after it.
void dirty_ram_xprobe_call_note(CPUState *ctx, uint32_t target, uint32_t expected_return, int phase);
