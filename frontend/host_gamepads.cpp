/*
 * Holds one controller slot per player and empties them all on close.
 */
#include "frontend/host_gamepads.h"

#include <SDL2/SDL.h>

HostGamepad g_host_gamepads[HOST_GAMEPAD_PLAYERS] = {
    {nullptr, -1, false, 0, 0}, {nullptr, -1, false, 0, 0}, {nullptr, -1, false, 0, 0}, {nullptr, -1, false, 0, 0}};

void host_gamepads_close_all() {
    for (HostGamepad &g : g_host_gamepads) {
        if (g.pad) {
            // The stop must go out before the close, which ends the handle's use.
            if (g.rumble_running) SDL_GameControllerRumble(g.pad, 0, 0, 0);
            SDL_GameControllerClose(g.pad);
            g.pad = nullptr;
            g.device_id = -1;
        }
        g.rumble_running = false;
        g.rumble_small = g.rumble_large = 0;
    }
}
