#pragma once
// Root counters 0-2 at 0x1F801100-0x1F80112F. Cycle accounting advances them
// and asks for the cycles to their next interrupt; they keep no event queue.
// Emulation thread only.
#include <cstddef>
#include <cstdint>

void timers_init();

uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);

// Steps every counter by `cycles` guest cycles, raising lines 4-6 on the way.
void timers_advance(uint32_t cycles);
// Cycles until the earliest interrupt of a counter whose I_MASK line (4, 5, 6)
// is set in `mask`; 0xFFFFFFFF when none. May answer early, never late.
uint32_t timers_cycles_to_irq(uint32_t mask);

// Machine-state copy: counts, modes, targets, toggle states, prescaler remainders.
void timers_get_snapshot(uint16_t counts[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t remainders[3]);
// Refuses (returns 0, nothing changed) a mode with unknown bits, a toggle above 1
// or a remainder not below its counter's divider; 1 when applied.
int timers_set_snapshot(const uint16_t counts[3], const uint32_t modes[3], const uint16_t targets[3],
                        const uint32_t toggles[3], const uint32_t remainders[3]);

// The same state as a 48-byte little-endian record. The reader validates the
// whole record and only then applies it; 0 (nothing changed) when refused.
uint32_t timers_snapshot_bytes();
uint32_t timers_snapshot_write(uint8_t *buffer);
int timers_snapshot_read(const uint8_t *buffer, size_t length);
// " name value" text of the live state; returns the text length.
int timers_snapshot_dump(char *text, int size);

// Diagnostics (the freeze heartbeat's reading); changes nothing. An index
// above 2 writes nothing.
void timers_get_debug(uint32_t index, uint32_t *count, uint32_t *target, uint32_t *mode, uint64_t *fired);
