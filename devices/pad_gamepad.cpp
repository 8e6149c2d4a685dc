/*
 * Builds the console's active-low button word from a gamepad: it starts at 0xFFFF, and a map row
 * with an active source clears its bits.
 */
#include "devices/pad_gamepad.h"

namespace {

bool source_active(const PadSource &s, SDL_GameController *pad, int deadzone) {
    if (s.kind == kPadSourceButton)
        return SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(s.index)) != 0;
    const int v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(s.index));
    return s.kind == kPadSourceAxisPos ? v > deadzone : v < -deadzone;
}

}  // namespace

uint16_t controller_pad_buttons(const PsxControllerMap &map, SDL_GameController *pad, bool analog,
                                int deadzone) {
    if (!pad) return 0xFFFF;
    const int dz = deadzone >= 1 ? deadzone : controller_deadzone;
    uint16_t word = 0xFFFF;
    for (const PsxButtonMap &row : map) {
        for (const PadSource &s : row.sources) {
            // Axes 0 to 3 are the sticks. In analog mode they press no buttons, while the
            // triggers, axes 4 and 5, still do.
            const bool stick_axis = s.kind != kPadSourceButton && s.index <= 3;
            if (analog && stick_axis) continue;
            if (!source_active(s, pad, dz)) continue;
            word &= static_cast<uint16_t>(~row.primary);
            if (!analog) word &= static_cast<uint16_t>(~row.secondary);
            // One active source is enough for a row.
            break;
        }
    }
    return word;
}
