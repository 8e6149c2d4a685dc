#pragma once
// Stand-in root counters: a steerable next-event clock.
#include "doubles/runtime/device_clock_double.h"

extern DeviceClockDouble g_timers_double;
