#pragma once
// Dirty-RAM dispatch and the interpreter's hooks that other modules call.
#include <cstdint>

struct CPUState;

// Runs pc through the dirty-RAM path; true when it ran something.
bool dirty_ram_dispatch(CPUState *ctx, uint32_t pc, uint32_t expected_return);
// Drops the interpreter's pending load delay (after a state restore).
void dirty_ram_ld_delay_discard();
void dirty_ram_irq_ambient_resync_after_restore();
