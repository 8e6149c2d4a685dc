#pragma once
// I/O half of the bus (physical 0x1F801000-0x1F803FFF): routes each address
// and width to its device handler (byte lanes, open-bus halves) and keeps the
// memory-control words, the RAM size register and the I_STAT acknowledge /
// I_MASK write side. The raw bus functions call it; emulation thread only.
#include <cstdint>

// size is 1, 2 or 4 bytes; address is the address as issued by the guest.
// Reads return the register in the low bits (the caller keeps 8/16/32 bits);
// writes use the low 8/16/32 bits of value.
uint32_t psx_io_read(uint32_t address, uint32_t size);
void psx_io_write(uint32_t address, uint32_t value, uint32_t size);
// The function psx_io_read reads this address at this width with: called
// with (address, size) it makes that same read, for a caller that makes one
// read many times.
using PsxIoReadRoute = uint32_t (*)(uint32_t address, uint32_t size);
PsxIoReadRoute psx_io_read_route(uint32_t address, uint32_t size);
// A polling loop may make this access again without running the loop
// (runtime/cycles/psx_spin_loop.h): a read that changes nothing a repetition
// could see and whose value stands until its device's next event, or a store
// that leaves the device as it is (value cut to the access's width). The
// device-service row the access steps (runtime/cycles/psx_clock.h), or 0
// when it may not be repeated.
uint32_t psx_io_poll_access_row(uint32_t address, uint32_t size, bool store, uint32_t value);
// One such access of a polling loop's iteration, `offset` cycles after the
// iteration's start (a store through psx_bus_store, a read through its route).
struct PsxIoPollAccess {
    uint64_t offset;
    uint32_t address, value, size;  // value: what a read gave or a store wrote, cut to the width
    bool store;
};
// The accesses of n iterations, `cycles` apart, the first starting at `start`,
// made in one go where their device has such a form (the drive's byte
// registers, reads of the DMA's): every device, count and trace record as the accesses made one by
// one, each at its cycle, would leave them. False, with nothing done, where
// not (the caller then makes them one by one).
bool psx_io_poll_run(const PsxIoPollAccess *accesses, uint32_t count, uint64_t start, uint64_t cycles, uint64_t n);
// Zeroes the bus-kept registers (memory control, RAM size, I_STAT, I_MASK);
// memory_init calls it.
void psx_io_reset();

// I_MASK write with a lane mask: the SIO card protocol may keep bit 7 set.
void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, uint32_t width);

// Acknowledge writes that cleared a set VBlank bit.
extern uint64_t g_vblank_ack_count;

// One I_MASK write, for the debug server.
struct ImaskTraceRecord {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t func_addr;
    uint32_t store_pc;
    uint8_t width;  // 32, 16 or 8
    uint8_t bit7_enabled;
    uint8_t bit7_disabled;
    uint8_t in_exception;
};
constexpr uint32_t kImaskTraceSize = 4096;
// Copies up to `max` records, oldest first; returns the number copied.
uint32_t memory_get_imask_trace(ImaskTraceRecord *out, uint32_t max);
uint64_t memory_get_imask_bit7_set_count();
uint64_t memory_get_imask_bit7_clear_count();
