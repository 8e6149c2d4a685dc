#pragma once
// Stand-in I/O register dispatch: records accesses, reads answer a set value.
#include <cstdint>
#include <vector>

struct IoAccess {
    uint32_t address;
    uint32_t value;  // written value, or the value returned by a read
    uint32_t size;
    bool write;
};

struct IoRegistersDouble {
    uint32_t read_value = 0;
    std::vector<IoAccess> log;
    uint32_t resets = 0;
};

extern IoRegistersDouble g_io_registers_double;
void io_registers_double_reset();
