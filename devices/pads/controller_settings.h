#pragma once
// Host stick settings that game.toml and settings.toml fill.

// Stick anti-deadzone applied when a stick becomes pad values (game.toml).
extern int controller_anti_deadzone;

// Stick dead zones in raw axis units (0..32767): the shared one and each
// port's own.
extern int controller_deadzone;
extern int g_port_deadzone[4];
