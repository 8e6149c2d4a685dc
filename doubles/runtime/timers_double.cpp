/*
 * Answers timer queries from one steerable clock, whatever argument the query passes.
 */
#include "doubles/runtime/timers_double.h"

#include "runtime/timers.h"

DeviceClockDouble g_timers_double;

uint32_t timers_cycles_to_irq(uint32_t) { return g_timers_double.to_event; }
void timers_advance(uint32_t cycles) { g_timers_double.advance(cycles); }
