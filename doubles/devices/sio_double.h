#pragma once
// Stand-in SIO port: a steerable next-event clock, recorded register accesses
// and steerable card-protocol answers.
#include <cstdint>
#include <vector>

#include "doubles/io_access.h"
#include "doubles/runtime/device_clock_double.h"

struct SioDouble : DeviceClockDouble {
    std::vector<IoAccess> reads;   // value = what was answered
    std::vector<IoAccess> writes;
    uint32_t read_value = 0;
    uint32_t tick_calls = 0;
    int32_t seq = 0;
    int card_active = 0;
    int hold_imask_bit7 = 0;
    std::vector<IoAccess> imask_handoffs;  // {old, new}
    uint32_t unstick_pumps = 0;
};

extern SioDouble g_sio_double;
void sio_double_reset();
