#pragma once
// The game controllers the players use: one slot per player with its open
// controller, SDL's device (instance) id and the rumble it was last sent.
// Emulation thread only.
#include <cstdint>

struct _SDL_GameController;

struct HostGamepad {
    _SDL_GameController *pad;  // null when none is open
    int32_t device_id;         // -1 when none
    bool rumble_running;
    uint8_t rumble_small, rumble_large;
};

constexpr int HOST_GAMEPAD_PLAYERS = 4;
extern HostGamepad g_host_gamepads[HOST_GAMEPAD_PLAYERS];

// For each player: stops a running rumble, closes the controller, forgets it
// (device id -1) and clears the rumble state.
void host_gamepads_close_all();
