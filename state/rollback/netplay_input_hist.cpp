/*
 * Converts between netplay's pad bytes, centred on 128, and the rows' signed stick values, centred
 * on 0. Both directions fill the output with a neutral record before reading their input, and only
 * lx and ly of the sticks cross over.
 */
#include "state/rollback/netplay_input_hist.h"

#include "devices/pads/psx_net_pad.h"
#include "netplay/session/psx_netplay_pad.h"

bool netplay_ih_pad_to_frame(const PsxNetPad *pad, uint32_t tick, int predicted, KytInputRow *out) {
    if (!out) return false;
    *out = KytInputRow{};
    out->tick = tick;
    out->valid = 1;
    out->predicted = predicted ? 1 : 0;
    if (!pad) {
        out->buttons = 0xFFFF;
        return true;
    }
    PsxNetPad p = *pad;
    psx_netplay_normalize_pad(&p);
    out->buttons = p.buttons;
    // Byte 0 becomes -128, 128 becomes 0 and 255 becomes 127, so each value fits int8_t.
    out->stick_x = int8_t(int(p.lx) - 128);
    out->stick_y = int8_t(int(p.ly) - 128);
    out->analog = p.analog ? 1 : 0;
    return true;
}

bool netplay_ih_frame_to_pad(const KytInputRow *row, PsxNetPad *out) {
    if (!out) return false;
    *out = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
    if (!row || !row->valid) return true;
    out->buttons = row->buttons;
    out->lx = uint8_t(int(row->stick_x) + 128);
    out->ly = uint8_t(int(row->stick_y) + 128);
    out->analog = row->analog ? 1 : 0;
    psx_netplay_normalize_pad(out);
    return true;
}
