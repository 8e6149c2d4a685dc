/*
 * Logs register accesses in call order, reads and writes in one list. A read answers the one
 * preset value whatever its address, so it does not see an earlier write.
 */
#include "doubles/runtime/io_registers_double.h"

#include "runtime/io_registers.h"

IoRegistersDouble g_io_registers_double;

void io_registers_double_reset() { g_io_registers_double = IoRegistersDouble{}; }

uint32_t psx_io_read(uint32_t address, uint32_t size) {
    g_io_registers_double.log.push_back({address, g_io_registers_double.read_value, size, false});
    return g_io_registers_double.read_value;
}

void psx_io_write(uint32_t address, uint32_t value, uint32_t size) {
    g_io_registers_double.log.push_back({address, value, size, true});
}

void psx_io_reset() { g_io_registers_double.resets++; }
