/*
 * Defines switch values that other code can share, plus one reset that first resets the controller
 * policy and then restores the same starting values as the initializers, so the two must stay in
 * step.
 */
#include "devices/pads/pad_policy.h"
#include "mods/runtime/mod_runtime.h"

int g_mod_controller_mode_override[4] = {-1, -1, -1, -1};
int g_mod_load_wall_multiplier = -1;
int g_mod_load_release_frames = -1;
int g_mod_disc_speed_divisor = -1;
int g_mod_disc_instant_rate = -1;
int g_frame_interpolation_blend = 0;

void mod_runtime_reset_owned_switches() {
    controller_policy_reset();
    for (int port = 0; port < 4; port++) g_mod_controller_mode_override[port] = -1;
    g_mod_load_wall_multiplier = -1;
    g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = -1;
    g_mod_disc_instant_rate = -1;
    g_frame_interpolation_blend = 0;
}
