/*
 * Normalizes a pad in place, repeatably: analog stick byte 104 stays, 105 becomes 128 and remains
 * so.
 */
#include "netplay/session/psx_netplay_pad.h"

#include "devices/pads/psx_net_pad.h"

void psx_netplay_normalize_pad(PsxNetPad *pad) {
    if (!pad) return;
    uint8_t *axes[4] = {&pad->lx, &pad->ly, &pad->rx, &pad->ry};
    for (uint8_t *a : axes)
        if (!pad->analog || (*a >= 105 && *a <= 151)) *a = 128;
    pad->valid = 1;
}
