#pragma once
// The launcher's settings block: filled from the settings in force before a
// launcher run, read back into the user settings after a play result, and the
// netplay configuration of a match the launcher's lobby settled.
#include <string>

#include "config/settings/user_settings.h"
#include "launcher/tovrel_launcher_c.h"

struct PsxNetplayConfig;
struct StartupState;

// What the block shows besides the user settings.
struct LauncherBlockInputs {
    int volume = 100;
    bool offer_vulkan = false;
    // First pass: a software renderer that settings.toml did not choose is
    // shown as OpenGL. A rematch shows the renderer in force as it is.
    bool software_shown_as_opengl = false;
    int language_index = 0;
    int selected_disc = 1;
    std::string state_dir;  // default card folder
};

int launcher_window_scale(int window_width);
// 2 for 21:9, 1 for 16:9, else 0.
int launcher_aspect_choice(int num, int den);
int launcher_deadzone_percent(int raw);
int launcher_deadzone_raw(int percent);

// Zeroes the block and fills it.
void launcher_fill_settings_block(TovrelLauncherCSettings &blk, const PSXTovrelV4::UserSettings &us,
                                  const LauncherBlockInputs &in);

// What reading the block back needs to know about the game.
struct LauncherReadInputs {
    const StartupState *st = nullptr;
    std::string out_disc;  // the launcher's output buffer
};

// Copies the player's choices into `us`, raising each set flag (the BIOS,
// the multitap analog switch and the pad count are the caller's).
void launcher_read_settings_block(const TovrelLauncherCSettings &blk, PSXTovrelV4::UserSettings &us,
                                  const LauncherReadInputs &in);

// The netplay configuration of a launch record: slots, player count and the
// copied fields.
void launcher_netplay_config(const TovrelLauncherCNetplayLaunch &r, int game_players, PsxNetplayConfig &out);
