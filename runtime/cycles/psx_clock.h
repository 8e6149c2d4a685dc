#pragma once
// What a device and the bus need of the machine around them: the cycle count,
// the interrupt lines, telling the device service that events changed and
// bringing the devices level, and where the guest is (for their diagnostic
// records). Devices and the bus include this, not the headers of cycle
// accounting, the interrupt controller, the safe point or the dispatcher
// (whose sources call the devices). Defined with cycle accounting
// (psx_cycles.cpp), the interrupt controller (interrupts.cpp), the safe
// point's state (interrupt_check_state.cpp) and the dispatcher
// (psx_dispatch.cpp).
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
// The same for one row (not DMA's) whose device has not changed since its
// last telling but by the passing time: where the last look holds with that
// row's due kept, a telling would find the same due, so nothing is asked.
void psx_device_row_unchanged(uint32_t row);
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
// I_STAT (0x1F801070) and I_MASK (0x1F801074), 11 significant bits each. The
// I/O dispatch applies the guest's acknowledge and mask writes.
extern uint32_t i_stat;
extern uint32_t i_mask;
// Cause bit 10 = (I_STAT & I_MASK & 0x7FF) != 0; skipped until a Cause is bound.
void psx_irq_refresh_cause_ip2();

// Register-access sync (the bus, before a device register is read or written).
void psx_devices_mmio_sync();
// The sync of an access to one device's registers (a row bit) that reads and
// changes that device alone, and whose state no other row's advance moves:
// while no device event is due, that row alone steps to the count.
void psx_devices_mmio_sync_row(uint32_t row);
// Such an access steps its row alone only before this cycle (the last look
// still holds and no periodic service work falls due; 0: none may).
uint64_t psx_devices_lone_limit();
// Accesses of the row at increasing cycles from `first` to `last` would each
// step it alone as psx_devices_mmio_sync_row does, with nothing else to
// bring along (no serial-port progress to stamp); `from`: where the row
// stands before the first. The row's device then makes those steps itself
// (in one go) and psx_devices_row_stepped_alone notes them.
bool psx_devices_row_steps_alone(uint32_t row, uint64_t first, uint64_t last, uint64_t &from);
void psx_devices_row_stepped_alone(uint32_t row, uint64_t last, uint64_t steps);
// For a device without such a form of its own: the row's quiet advance from
// `from` to `to` in one step, as those accesses' steps would move it.
void psx_devices_row_step_quietly(uint32_t row, uint64_t from, uint64_t to);
// Brings the rows such an access left behind up to it. Readers of device
// state outside a register access and the service call it first; the check
// is inline since nearly every call finds the rows level.
extern uint32_t g_psx_rows_ahead;  // bit i: row i stands ahead of the others
void psx_devices_settle_rows();
inline void psx_devices_settle() {
    if (g_psx_rows_ahead) psx_devices_settle_rows();
}

// Where the guest is.
extern uint32_t g_debug_last_store_pc;      // guest address of the last store instruction
extern uint32_t g_debug_current_func_addr;  // the BIOS table key last called
int psx_get_in_exception();                 // 1 while a delivered guest handler runs
