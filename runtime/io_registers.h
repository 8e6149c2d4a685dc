#pragma once
// I/O register dispatch (physical 0x1F801000-0x1F803FFF): the route the raw bus
// functions take for every access in that range.
#include <cstdint>

// size is 1, 2 or 4 bytes; address is the address as issued by the guest.
uint32_t psx_io_read(uint32_t address, uint32_t size);
void psx_io_write(uint32_t address, uint32_t value, uint32_t size);
// Zeroes the bus-kept registers (memory control, RAM size, I_STAT, I_MASK);
// memory_init calls it.
void psx_io_reset();
