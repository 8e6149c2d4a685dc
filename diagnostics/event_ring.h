#pragma once
// Event ring: a fixed ring of recent machine events for freeze dumps and the
// debug server.
#include <cstdint>

// Appends one entry (cycle, interrupt registers, execution mode ...) and
// returns the execution mode: 1 translated code, 2 native overlay, 3 interpreter.
int event_ring_record_aux(int kind, int detail, uint32_t value);
void event_ring_record(int kind, int detail);
