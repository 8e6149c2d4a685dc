#pragma once
// An SDL2 virtual gamepad for the launcher's pad tests: every standard
// button and axis, mapped one to one onto the game-controller layout.
#include <SDL.h>

namespace psx_test {

// Attaches and opens one (SDL's joystick subsystem must be up); null on failure.
inline SDL_Joystick *attach_virtual_pad(const char *name, Uint16 product = 0) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = product ? 0x1234 : 0;
    desc.product_id = product;
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    return index >= 0 ? SDL_JoystickOpen(index) : nullptr;
}

}  // namespace psx_test
