/*
 * Empty bodies: the total is always 0, and every lookup reports no entry without touching the
 * caller's output.
 */
#include "diagnostics/freeze/starvation.h"

void starvation_watchdog_check() {}
void starvation_watchdog_heartbeat() {}
void starvation_ring_pc_sample() {}
void starvation_ring_reset() {}
void starvation_ring_record(uint8_t, uint8_t, uint8_t, uint32_t) {}
void starvation_ring_dump() {}
uint64_t starvation_ring_total() { return 0; }
int starvation_ring_get(uint64_t, StarvationEntry *) { return 0; }
