#pragma once
// The starvation ring and watchdog of an earlier design: their calls stay as
// fixed call points, and nothing is recorded into the ring.
#include <cstdint>

#include "diagnostics/debug_hooks.h"

struct StarvationEntry {
    uint64_t seq, cycle, us;
    uint32_t kind, func, store_pc, in_exc;
};

// Told that the emulation thread (or the debug server's send) is alive.
void starvation_watchdog_heartbeat();
// Empties the PC sample ring for a new session.
void starvation_ring_reset();
void starvation_ring_record(uint8_t a, uint8_t b, uint8_t c, uint32_t value);
void starvation_ring_dump();
uint64_t starvation_ring_total();
// 0: no entry of that sequence.
int starvation_ring_get(uint64_t seq, StarvationEntry *out);
