#pragma once
// The frame pacer that holds presentation to the guest's frame rate, on the
// host clock (platform/host_clock.h). Emulation thread only.
#include <cstdint>

#include "platform/host_clock.h"

// Next frame deadline in host ticks; 0 means not started.
struct FramePacer {
    uint64_t deadline;
};

// Waits for the pacer's deadline and moves it on by one period. A host that
// is late keeps the cadence's phase and catches up; one that is 12 or more
// periods behind starts over from now.
void frame_pacer_wait(FramePacer *pacer, double period_ms);
