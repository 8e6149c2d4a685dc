#pragma once
// The password of cartridge consoles' descriptors: a 22-byte record in the
// game's binary save file, or the first line of a plain-text file. Window
// thread only.

struct LauncherModel;

// Empties the shown password, then reads it from the save's record (when a
// save path is given) or the text file's first line.
void launcher_model_password_reload(LauncherModel *m);
// Writes the text as the save's record (twelve digits 1..8; anything else is
// refused silently) or as the text file, then reloads.
void launcher_model_password_commit(LauncherModel *m, const char *text);
