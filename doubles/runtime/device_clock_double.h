#pragma once
// A device's next-event clock for stand-in devices: tests set the distance to
// the next event; advancing past it records the exact cycle the event fell on.
#include <cstdint>
#include <vector>

#include "runtime/psx_cycles.h"

struct DeviceClockDouble {
    uint32_t to_event = 0xFFFFFFFFu;  // answer of the distance query; 0xFFFFFFFF = none
    uint32_t period = 0;              // re-arm distance after an event (0 = one-shot)
    uint64_t advanced = 0;            // sum of advances
    std::vector<uint64_t> fired_at;   // psx_cycle_count at each event
    std::vector<uint32_t> steps;      // each advance, in order

    // Called after psx_cycle_count already includes n (as device service does).
    void advance(uint32_t n) {
        advanced += n;
        steps.push_back(n);
        if (to_event == 0xFFFFFFFFu) return;
        if (n < to_event) {
            to_event -= n;
            return;
        }
        fired_at.push_back(psx_cycle_count - n + to_event);
        to_event = period ? period - (n - to_event) % period : 0xFFFFFFFFu;
        if (to_event == 0) to_event = period;
    }
};
