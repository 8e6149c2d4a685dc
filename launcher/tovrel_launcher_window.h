#pragma once
// The launcher window's entry points. This build carries no launcher window of
// its own: a window is installed by the program that has one (or a test that
// scripts the player's choices); with none installed the window "cannot open"
// and start-up goes on without it.
#include <cstddef>

#include "launcher/tovrel_launcher_c.h"

// Opens the window and returns: 0 play (the choices copied back into the
// block, the effective disc path in `out`), 1 closed by the player, 2 the
// window could not open, 3 play with a relaunch requested.
using TovrelLauncherWindowFn = int (*)(const char *title, TovrelLauncherCSettings *settings,
                                       const TovrelLauncherCGameInfo *game, const char *exe_dir,
                                       const char *disc_path, char *out, size_t out_size);

// Installs the window (null: none).
void tovrel_launcher_install_window(TovrelLauncherWindowFn fn);

// Nonzero: closing the window keeps SDL initialised.
void tovrel_launcher_set_preserve_sdl(int preserve);
int tovrel_launcher_preserve_sdl();

int tovrel_launcher_run_window(const char *title, TovrelLauncherCSettings *settings,
                               const TovrelLauncherCGameInfo *game, const char *exe_dir, const char *disc_path,
                               char *out, size_t out_size);
