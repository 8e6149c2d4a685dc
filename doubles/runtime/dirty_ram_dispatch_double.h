#pragma once
// Stand-in dirty-RAM dispatch: records offered addresses, answers `result`.
#include <cstdint>
#include <vector>

struct DirtyRamDispatchDouble {
    bool result = false;
    std::vector<uint32_t> offered;  // pc of each dirty_ram_dispatch call
    uint32_t ld_discards = 0;
    uint32_t ambient_resyncs = 0;
};

extern DirtyRamDispatchDouble g_dirty_ram_dispatch_double;
void dirty_ram_dispatch_double_reset();
