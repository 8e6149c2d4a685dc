#pragma once
// The callback table handed to every shard, and the loader's own slot
// functions. Slot functions run on the emulation thread inside native calls.
#include <cstdint>

#include "overlay/overlay_abi.h"

// Writes the 44 slots (slot 7 stays null). Called by the loader's start-up,
// before any shard is loaded; the table never changes afterwards.
void overlay_callbacks_fill();
// The one table every shard receives.
const OverlayCallbackTable *overlay_callbacks();

// Slot 0: a guest call from compiled code, noted by the crossing probe.
void overlay_dispatch_call_probed(CPUState *ctx, uint32_t target, uint32_t expected_return);
// Slot 3: the loader's copy of the generated code's cycle advance.
void overlay_advance_cycles(uint32_t n);
// Slot 16: the shard was entered where it has no label; dispatch then treats
// the call as not run.
void psx_native_bad_entry(void *ignored, uint32_t owner, uint32_t pc);

// Set by slot 16 during a native call; the dispatcher clears it.
extern int g_native_bad_entry;
// Bad entries so far, with the owner and PC of the last.
void overlay_loader_bad_entry_stats(uint64_t *count, uint32_t *owner, uint32_t *pc);
