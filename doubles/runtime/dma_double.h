#pragma once
// Stand-in DMA controller: a steerable next-event clock; the bus-context
// globals are plain variables tests may set.
#include "doubles/runtime/device_clock_double.h"

extern DeviceClockDouble g_dma_double;
