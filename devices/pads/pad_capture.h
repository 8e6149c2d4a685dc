#pragma once
// One player's pad read from its own devices: the first look the mode policy
// sees, the netplay capture, the START test of the netplay admission and the
// gamepad hotkey bindings. Main thread only.
#include <cstdint>

#include "devices/pads/pad_policy.h"
#include "devices/pads/psx_net_pad.h"

// What a player's devices show before the mode is decided.
struct PadFirstLook {
    int default_mode;   // 1 analog, 2 digital
    uint16_t buttons;   // active-low
    uint8_t sticks[4];  // LX, LY, RX, RY
};
// Player index 0..3 (port slot = index): a keyboard player is digital by
// default and shows its keyboard word (its keyboard sticks only to a policy);
// others show their gamepad (sticks when analog or a policy asks).
PadFirstLook pad_first_look(int index);

// The player's keyboard word (player 1..5); 0xFFFF without a keyboard.
uint16_t pad_keyboard_word(int player);
// The player's (0..3) gamepad word through its map and deadzone; 0xFFFF
// without an open gamepad.
uint16_t pad_device_buttons(int index, bool analog);

// Nothing pressed, sticks centred, digital, not captured.
constexpr PsxNetPad kPsxNetPadNone{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0};

// Fills `pad` from the player's own device and its keyboard bindings (no
// developer merge, no savestate guard). 0 for a null pad or a player without
// a source (the pad is then kPsxNetPadNone), else 1.
int capture_pad_slot_exclusive(int index, PsxNetPad *pad, int slot);

// 1 while the player (0..3) holds START on its own device.
int netplay_sdl_start_held(int index);

// 1 while player 1's gamepad satisfies a hotkey binding code: 1..26 a button
// (code - 1) and 100..111 an axis direction, both only while BACK is held;
// above 1000 a chord of buttons (bit i of code - 1000 = button i).
int hotkey_pad_binding_down(int code);
