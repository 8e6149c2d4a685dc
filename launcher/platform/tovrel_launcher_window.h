#pragma once
// The launcher window's entry points, as the front end calls them.
#include <cstddef>

#include "launcher/tovrel_launcher_c.h"

// Nonzero: closing the window keeps SDL initialised (the game goes on using
// it). The front end passes 1 before every launcher session.
void tovrel_launcher_set_preserve_sdl(int preserve);

// Opens the launcher window and runs it until the player is done. Returns
// 0 play (the choices copied back into `settings`, the path to launch in
// `out`), 1 closed without playing, 2 the window could not open, 3 play and
// start the rebuilt program (tovrel_launcher_relaunch_exe). `game` may be
// null; `reserved` is not read.
int tovrel_launcher_run_window(const char *title, TovrelLauncherCSettings *settings,
                               const TovrelLauncherCGameInfo *game, const char *reserved, const char *rom_path,
                               char *out, size_t out_size);

// The rebuilt program to start after a result 3: copied into `out` (cut to
// fit), returns 1; 0 when there is none or no buffer.
int tovrel_launcher_relaunch_exe(char *out, size_t size);
