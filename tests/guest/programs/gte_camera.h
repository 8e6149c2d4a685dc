/* GTE register access and the plain camera the test programs project with:
   identity rotation, no translation, screen offset (ofx, ofy), distance h. */
#pragma once
#include "psx_guest.h"

#define CTC2(reg, value) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop\n\tnop" : : "r"(value))
#define MTC2(reg, value) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop\n\tnop" : : "r"(value))

static inline void gte_plain_camera(int32_t ofx, int32_t ofy, uint32_t h) {
    CTC2(0, 0x1000);
    CTC2(1, 0);
    CTC2(2, 0x1000);
    CTC2(3, 0);
    CTC2(4, 0x1000);
    CTC2(5, 0);
    CTC2(6, 0);
    CTC2(7, 0);
    CTC2(24, ofx << 16);
    CTC2(25, ofy << 16);
    CTC2(26, h);
}
