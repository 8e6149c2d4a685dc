#pragma once
// A deliberately non-deterministic device, for tests only: at every VBlank it
// latches the host's monotonic clock into the last word of the scratchpad, so
// replaying the same frames never ends in the same machine state.
#include <chrono>
#include <cstdint>
#include <cstring>

#include "runtime/bus/memory.h"
#include "runtime/machine/psx_services.h"

namespace psx_test {

inline void host_clock_device_tick() {
    uint8_t *spad = memory_get_scratchpad_ptr();
    if (!spad) return;
    const uint64_t ns = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint32_t word = uint32_t(ns) ^ uint32_t(ns >> 32);
    std::memcpy(spad + 1020, &word, sizeof word);
}

// Plugged into the machine's VBlank hook for its lifetime.
class HostClockDevice {
public:
    HostClockDevice() : saved_(g_psx_services.mod_runtime_on_vblank) {
        g_psx_services.mod_runtime_on_vblank = host_clock_device_tick;
    }
    ~HostClockDevice() { g_psx_services.mod_runtime_on_vblank = saved_; }
    HostClockDevice(const HostClockDevice &) = delete;
    HostClockDevice &operator=(const HostClockDevice &) = delete;

private:
    void (*saved_)();
};

}  // namespace psx_test
