#pragma once
// Host stick settings that game.toml and settings.toml fill.

// Stick anti-deadzone applied when a stick becomes pad values (game.toml).
extern int controller_anti_deadzone;
