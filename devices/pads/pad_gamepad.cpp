/*
 * Turns the state of an open SDL controller into the console's button word and stick bytes, using
 * the map's source lists. Both public functions apply the same deadzone fallback and share
 * source_active, the single test of whether a button or axis direction counts as pressed. In
 * analog mode the stick axes are left out of the word, so callers need the stick bytes as well.
 */
#include "devices/pads/pad_gamepad.h"

#include "devices/pads/psx_stick.h"

namespace {

// The comparison is strict: with a deadzone of 3277, an axis at 3277 is inactive and at 3278
// active.
bool source_active(const PadSource &s, SDL_GameController *pad, int deadzone) {
    if (s.kind == kPadSourceButton)
        return SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(s.index)) != 0;
    const int v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(s.index));
    return s.kind == kPadSourceAxisPos ? v > deadzone : v < -deadzone;
}

// An extra source in the row, even a repeated one, makes this false and sends the whole stick down
// the on/off path.
bool single(const PsxButtonMap &row, int kind, int axis) {
    return row.sources.size() == 1 && row.sources[0] == PadSource{kind, axis};
}

bool row_active(const PsxButtonMap &row, SDL_GameController *pad, int deadzone) {
    for (const PadSource &s : row.sources)
        if (source_active(s, pad, deadzone)) return true;
    return false;
}

// One stick; `up` is the first of its four map rows (up, down, left, right).
void stick(const PsxControllerMap &map, int up, int x_axis, SDL_GameController *pad, int dz, uint8_t *ox, uint8_t *oy) {
    // SDL numbers each stick's Y axis directly after its X axis: 0 and 1 for the left, 2 and 3 for
    // the right.
    const int y_axis = x_axis + 1;
    if (single(map[up], kPadSourceAxisNeg, y_axis) && single(map[up + 1], kPadSourceAxisPos, y_axis) &&
        single(map[up + 2], kPadSourceAxisNeg, x_axis) && single(map[up + 3], kPadSourceAxisPos, x_axis)) {
        psx_stick_to_dualshock(SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(x_axis)),
                               SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(y_axis)), dz,
                               controller_anti_deadzone, ox, oy);
        return;
    }
    *ox = *oy = 0x80;
    // Later writes win, which sets the priority between opposite directions. With left and right
    // both active, X goes to 0x00 and then to 0xFF.
    if (row_active(map[up + 2], pad, dz)) *ox = 0x00;
    if (row_active(map[up + 3], pad, dz)) *ox = 0xFF;
    if (row_active(map[up], pad, dz)) *oy = 0x00;
    if (row_active(map[up + 1], pad, dz)) *oy = 0xFF;
}

}  // namespace

void controller_pad_sticks(const PsxControllerMap &map, SDL_GameController *pad, int deadzone, uint8_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0x80;
    if (!pad) return;
    const int dz = deadzone >= 1 ? deadzone : controller_deadzone;
    stick(map, kMapLsUp, SDL_CONTROLLER_AXIS_LEFTX, pad, dz, &out[0], &out[1]);
    stick(map, kMapRsUp, SDL_CONTROLLER_AXIS_RIGHTX, pad, dz, &out[2], &out[3]);
}

uint16_t controller_pad_buttons(const PsxControllerMap &map, SDL_GameController *pad, bool analog, int deadzone) {
    if (!pad) return 0xFFFF;
    const int dz = deadzone >= 1 ? deadzone : controller_deadzone;
    uint16_t word = 0xFFFF;
    for (const PsxButtonMap &row : map) {
        for (const PadSource &s : row.sources) {
            // Axes 4 and 5 are the triggers; they are not stick axes, so they still press their
            // buttons in analog mode.
            const bool stick_axis = s.kind != kPadSourceButton && s.index <= 3;
            if (analog && stick_axis) continue;
            if (!source_active(s, pad, dz)) continue;
            // A stick row of the default map has primary 0 and clears nothing here. In digital
            // mode "ls_up" then clears its secondary 0x0010, turning 0xFFFF into 0xFFEF.
            word &= static_cast<uint16_t>(~row.primary);
            if (!analog) word &= static_cast<uint16_t>(~row.secondary);
            // One active source is enough, since the others in the row would clear the same bits.
            break;
        }
    }
    return word;
}
