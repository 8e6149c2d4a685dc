#pragma once
// The first-run setup wizard (build tools, BIOS, discs, generate) and the
// setup progress modal shown while a setup job runs. Dormant in this
// program: its front end never enables setup. Window thread only.
struct LauncherModel;
struct LauncherTheme;

enum SetupConsoleKind { kSetupConsoleNone = 0, kSetupConsolePsx = 1, kSetupConsoleGba = 2, kSetupConsoleSnes = 3 };

// The console a game's subtitle names, searched ignoring case: "PLAYSTATION",
// "PSX" or "PS1"; else "GAME BOY ADVANCE" or "GBA"; else "SUPER NINTENDO" or "SNES".
SetupConsoleKind setup_console_kind(const char *subtitle);

// "Find other discs" works while at least one but not every disc is located.
bool setup_find_discs_enabled(const LauncherModel *m);
// A status drawn as a warning: it begins "WARNING" or holds "Do not close" or "DO NOT".
bool setup_status_is_warning(const char *status);
// The progress bar's fraction: the current one, or the overall one while the
// current one is unknown (negative).
float setup_progress_fraction(const LauncherModel *m);

void draw_setup_progress_modal(LauncherModel *m, const LauncherTheme &th);
