#pragma once
// The I/O map as data: per access width, the address ranges with their read
// and write handlers and the rule for what address and value a handler gets.
#include <cstddef>
#include <cstdint>
#include <span>

// What a handler receives, p being the physical address, a the address as
// issued, w = p AND 0x1FFFFFFC and k the lane shift of a partial access.
enum class IoLane : uint8_t {
    Exact,   // p and the value; the read result as it is
    Issued,  // a and the value; the read result as it is
    Word,    // w and the value; the read result as it is
    Lanes,   // w, the value << k and the lane mask; the read result >> k
};

struct IoRange {
    uint32_t lo, hi;                                                 // physical, inclusive
    uint32_t (*read)(uint32_t address);                              // null: open bus
    void (*write)(uint32_t address, uint32_t value, uint32_t lane);  // null: open bus
    IoLane lane;
    // 0, or the device-service row (runtime/cycles/psx_clock.h) whose state alone a
    // read (a write) of these registers reads and changes: between device
    // events such an access steps that row alone rather than running a service
    // pass over every device.
    uint32_t read_row = 0;
    uint32_t write_row = 0;
};

// The table for an access of `size` bytes (1, 2 or 4), in lookup order;
// addresses no range covers are open bus.
std::span<const IoRange> psx_io_map(uint32_t size);
// The range serving p at this width, or null (open bus).
const IoRange *psx_io_find(uint32_t size, uint32_t p);
