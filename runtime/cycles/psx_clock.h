#pragma once
// What a device needs of the clock: the cycle count, raising an interrupt and
// telling the device service that its events changed. Devices include this,
// not the whole cycle-accounting header.
#include <cstdint>

extern uint64_t psx_cycle_count;  // guest cycles since boot (committed)
// Count plus uncommitted batch plus an installed accumulator.
uint64_t psx_get_cycle_count();
// The next service asks every device for its next event again (the CD-ROM
// drive, DMA and SIO are otherwise asked once and their answers kept); call it
// after changing device state outside the register handlers and the device
// service.
void psx_device_events_changed();
// The same for some of the device service's rows (runtime/machine/psx_machine_devices.h).
inline constexpr uint32_t kPsxRowSio = 1u << 0;
inline constexpr uint32_t kPsxRowCdrom = 1u << 1;
inline constexpr uint32_t kPsxRowDma = 1u << 2;
inline constexpr uint32_t kPsxRowTimers = 1u << 3;
inline constexpr uint32_t kPsxRowVblank = 1u << 4;
inline constexpr uint32_t kPsxRowSpuSample = 1u << 5;
inline constexpr uint32_t kPsxRowsAll = (1u << 6) - 1;
void psx_device_rows_changed(uint32_t rows);
// A read of a row's state. Between register accesses one row may stand ahead
// of the others until psx_devices_settle brings them level, so a reader
// outside the service and the row's own access settles first. While the check
// is on (the test programs turn it on) a read that finds its row behind
// another is counted.
extern int g_psx_row_read_check;
extern uint64_t g_psx_unsettled_row_reads;
void psx_device_row_read_check(uint32_t row);
inline void psx_device_row_read(uint32_t row) {
    if (g_psx_row_read_check) psx_device_row_read_check(row);
}
// Sets I_STAT bit (line & 31), applies the Cause IP2 rule and notes the raise.
void psx_irq_raise(uint32_t line, uint32_t value);
