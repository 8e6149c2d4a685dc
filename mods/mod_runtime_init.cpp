#include "mods/mod_runtime.h"

#include "devices/pad_policy.h"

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

// Mod packages are not read yet: no plug-in is enabled and no disc write armed.
void mod_runtime_activate_plugins() {}
void mod_runtime_enable_disc_patches() {}

namespace PSXTovrelV4 {

// Mod packages are not read yet: every game runs without mods.
bool mod_runtime_initialize(const std::filesystem::path &, const std::string &, uint32_t,
                            const std::filesystem::path &, std::string &) {
    return true;
}

bool mod_runtime_commit(const std::filesystem::path &, std::string &) { return true; }
bool mod_runtime_clear_for_netplay(std::string &) { return true; }
std::filesystem::path mod_runtime_effective_disc_path() { return {}; }

}  // namespace PSXTovrelV4
