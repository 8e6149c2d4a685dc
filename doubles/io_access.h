#pragma once
// One register access as a device double saw it.
#include <cstdint>

struct IoAccess {
    uint32_t address;
    uint32_t value;
    bool operator==(const IoAccess &) const = default;
};
