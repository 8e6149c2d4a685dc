#pragma once
// The lobby room's side windows (seat swaps, Lobby Mods, Lobby Settings) and
// the mod-plan note under its buttons, drawn inside the room's popup.
#include "launcher/tovrel_launcher_c.h"

struct LauncherModel;
struct LauncherTheme;
struct NpSeats;

// Under the button row: whether everyone has the lobby's mods (only with a
// mod provider and a session that reports the plan).
void draw_lobby_plan_note(const LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np,
                          const NpSeats &seats);
// The swap request and its answer, Lobby Mods, and (host) Lobby Settings.
void draw_lobby_side_windows(LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np,
                             bool is_host);
