#pragma once
// The players' gamepads: which SDL game controller each player holds open,
// opening and closing them as devices come and go, telling the pads behind
// the port which are plugged in and in which mode, and the per-player map,
// sticks and rumble. Main thread only.
//
// SDL2's GameController API stands in for the gamepad API the mapping file is
// written for; its buttons 0..20 and axes 0..5 number the same. The five
// extra gamepad buttons 21..25 of newer APIs cannot occur here, so checks that
// cover "buttons 0..25" test 0..20.
#include <SDL.h>

#include <cstdint>

#include "devices/pads/pad_input_map.h"
#include "devices/pads/pad_player.h"

// The open device of each player (players 1..4 at 0..3).
struct PlayerDevice {
    SDL_GameController *gamepad = nullptr;
    int32_t joystick_id = -1;                    // SDL joystick instance id of the open device
    uint8_t rumble_small = 0, rumble_large = 0;  // last motor values sent
    uint8_t rumble_on = 0;                       // the device is rumbling
    uint8_t rumble_refused = 0;                  // a refused rumble was logged
};
extern PlayerDevice g_player_devices[4];

// The player's stick and axis deadzone: its own when >= 1, else the global one.
int player_deadzone(const PlayerInput &player);

// Opens a gamepad for every gamepad player without one (its stored GUID
// first, never a device another player holds) and closes the devices of the
// others. With `set_port_flags` (outside netplay) the port learns which pads
// are plugged in, their mode and whether they take configuration commands.
void refresh_player_devices_ports(bool set_port_flags);
// Closes one player's device (a running rumble is stopped first).
void close_player_gamepad(int index);
// All four players' devices and the gamepads opened for the every-gamepad checks.
void close_player_gamepads();
// A removed gamepad: when it is one of the players' devices, all four are
// closed (the caller refreshes next). Returns whether it was a player's.
bool player_gamepad_removed(int32_t instance);

// The player's map (index 0..3): its GUID's own when there is one, else the
// default map.
const PsxControllerMap &controller_map_for(int index);
// The four stick bytes (LX, LY, RX, RY) from the player's open gamepad;
// centred without one.
void pad_sticks_for(int index, uint8_t out[4]);

// Each gamepad SDL knows, in SDL's order, with its GUID string; devices no
// player holds are opened once and kept open until they are removed.
typedef void (*PadVisit)(SDL_GameController *pad, const char *guid, void *user);
void for_each_sdl_gamepad(PadVisit visit, void *user);
// The map a gamepad with this GUID string gets when it is not a player's own.
const PsxControllerMap &controller_map_for_guid(const char *guid);

// Forwards the port's motors to each player's open gamepad.
void update_controller_rumble();

// The host keyboard state the pad bindings read (SDL's, unless a test
// injected one; null puts SDL's back).
const uint8_t *pad_keyboard_state();
void pad_set_keyboard_state(const uint8_t *keys);
