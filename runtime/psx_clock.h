#pragma once
// What a device needs of the clock: the cycle count, raising an interrupt and
// telling the device service that its events changed. Devices include this,
// not the whole cycle-accounting header.
#include <cstdint>

extern uint64_t psx_cycle_count;  // guest cycles since boot (committed)
// Count plus uncommitted batch plus an installed accumulator.
uint64_t psx_get_cycle_count();
// The next service asks the CD-ROM drive, DMA and SIO for their events again;
// call it after changing device state outside the register handlers and the
// device service.
void psx_device_events_changed();
// Sets I_STAT bit (line & 31), applies the Cause IP2 rule and notes the raise.
void psx_irq_raise(uint32_t line, uint32_t value);
