#pragma once
// Console pad word from an open SDL game controller through a mapping.
#include <SDL.h>

#include <cstdint>

#include "devices/pads/pad_input_map.h"

// Active-low 16-bit button word; 0xFFFF without a controller. Analog: the
// stick axes 0..3 never count (they feed the stick bytes) and an active input
// clears its own bit. Digital: every source counts and an active input also
// clears its secondary bit, so the left stick moves the d-pad. deadzone < 1
// selects the global controller_deadzone.
uint16_t controller_pad_buttons(const PsxControllerMap &map, SDL_GameController *pad, bool analog, int deadzone);

// The four stick bytes (LX, LY, RX, RY) of a controller through a mapping: a
// stick whose four directions are the plain axes is converted as analog (with
// controller_anti_deadzone); otherwise it is built from the mapped directions
// (right beats left, down beats up). Centred without a controller.
void controller_pad_sticks(const PsxControllerMap &map, SDL_GameController *pad, int deadzone, uint8_t out[4]);
