/*
 * Turns a player's keyboard or gamepad into pad data and answers whether Start or a hotkey is
 * held. A capture reads the device twice: pad_first_look takes the reading from which the pad mode
 * is resolved, and the buttons are then read again for that mode. Settings come from g_players and
 * open devices from g_player_devices, both indexed from 0, while the keyboard functions count
 * players from 1.
 */
#include "devices/pads/pad_capture.h"

#include <cstring>

#include "devices/pads/pad_devices.h"
#include "devices/pads/pad_gamepad.h"
#include "devices/pads/psx_keybinds.h"

namespace {

constexpr uint16_t kStartBit = 0x0008;
constexpr int kChordBase = 1000;
constexpr int kHotkeyButtons = 26;  // 21..25 never report pressed under SDL2
constexpr int kAxisHotkeyThreshold = 16000;

bool valid_index(int index) { return index >= 0 && index < 4; }

// The range test comes first so that SDL is never asked for a button number it does not have.
bool button_held(SDL_GameController *pad, int button) {
    return button < SDL_CONTROLLER_BUTTON_MAX &&
           SDL_GameControllerGetButton(pad, SDL_GameControllerButton(button)) != 0;
}

}  // namespace

uint16_t pad_keyboard_word(int player) {
    // -1 (no keyboard) reads as nothing pressed, like a word with no key held.
    return uint16_t(psx_keybinds_pad_word(pad_keyboard_state(), player));
}

// The index is used unchecked, so it must be 0 to 3.
uint16_t pad_device_buttons(int index, bool analog) {
    return controller_pad_buttons(controller_map_for(index), g_player_devices[index].gamepad, analog,
                                  g_players[index].deadzone);
}

PadFirstLook pad_first_look(int index) {
    PadFirstLook look{kPadModeDigital, 0xFFFF, {0x80, 0x80, 0x80, 0x80}};
    const PlayerInput &p = g_players[index];
    // With a policy callback the sticks are read even in digital mode, so the mode decision gets
    // real positions instead of the 0x80 centre.
    const bool policy = g_mod_controller_policy[index].callback != nullptr;
    if (p.source == kPlayerSourceKeyboard) {
        look.buttons = pad_keyboard_word(index + 1);
        if (policy) psx_keybinds_sticks(pad_keyboard_state(), index + 1, look.sticks);
        return look;
    }
    look.default_mode = p.pad_mode;
    if ((p.pad_mode == kPadModeAnalog || policy) && p.source == kPlayerSourceGamepad)
        pad_sticks_for(index, look.sticks);
    // Read as analog, so stick movement does not appear as button presses in this first word.
    look.buttons = pad_device_buttons(index, true);
    return look;
}

int capture_pad_slot_exclusive(int index, PsxNetPad *pad, int slot) {
    // Set before the other checks, so a failed capture still leaves a defined value.
    if (!pad) return 0;
    *pad = kPsxNetPadNone;
    if (!valid_index(index) || g_players[index].source == kPlayerSourceNone) return 0;
    const PlayerInput &p = g_players[index];
    const PadFirstLook look = pad_first_look(index);
    const int mode = controller_policy_resolve_mode(slot, index + 1, look.default_mode, PadSources{1, 1, 0}, p,
                                                    look.buttons, look.sticks);
    const bool analog = mode == kPadModeAnalog;
    if (p.source == kPlayerSourceKeyboard)
        pad->buttons = pad_keyboard_word(index + 1);
    else
        pad->buttons = pad_device_buttons(index, analog);
    if (analog) {
        pad->lx = look.sticks[0], pad->ly = look.sticks[1], pad->rx = look.sticks[2], pad->ry = look.sticks[3];
        pad->analog = 1;
    }
    pad->valid = 1;
    return 1;
}

int netplay_sdl_start_held(int index) {
    if (!valid_index(index)) return 0;
    const PlayerInput &p = g_players[index];
    if (p.source == kPlayerSourceGamepad) {
        SDL_GameController *pad = g_player_devices[index].gamepad;
        return pad && button_held(pad, SDL_CONTROLLER_BUTTON_START) ? 1 : 0;
    }
    // The word is active-low: 0xFFF7 has bit 0x0008 clear, so Start is held.
    if (p.source == kPlayerSourceKeyboard) return (pad_keyboard_word(index + 1) & kStartBit) ? 0 : 1;
    return 0;
}

int hotkey_pad_binding_down(int code) {
    SDL_GameController *pad = g_player_devices[0].gamepad;
    if (!pad || code <= 0 || code == kChordBase) return 0;
    if (code > kChordBase) {
        const uint32_t mask = uint32_t(code - kChordBase);
        // A chord naming no button at all would always fire: it never does.
        if (!(mask & ((1u << kHotkeyButtons) - 1))) return 0;
        // Every button in the mask must be held, and further buttons do no harm. Code 1003 has
        // mask 3 and needs buttons 0 and 1.
        for (int i = 0; i < kHotkeyButtons; i++)
            if ((mask >> i & 1) && !button_held(pad, i)) return 0;
        return 1;
    }
    // Codes below the chord range count only while Back is held too.
    if (!button_held(pad, SDL_CONTROLLER_BUTTON_BACK)) return 0;
    if (code <= kHotkeyButtons) return button_held(pad, code - 1) ? 1 : 0;
    if (code >= 100 && code <= 111) {
        // Two codes share an axis, even for negative and odd for positive: 105 gives 52 - 50 =
        // axis 2, positive.
        const int v = SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(code / 2 - 50));
        return (code & 1) ? v > kAxisHotkeyThreshold : v < -kAxisHotkeyThreshold;
    }
    return 0;
}
