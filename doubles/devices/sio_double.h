#pragma once
// Stand-in SIO port: a steerable next-event clock.
#include "doubles/runtime/device_clock_double.h"

extern DeviceClockDouble g_sio_double;
