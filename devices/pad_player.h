#pragma once
// Which host device drives each player, as the settings name it.

// Player input sources.
enum PadPlayerSource : int { kPlayerSourceNone = 0, kPlayerSourceKeyboard = 1, kPlayerSourceGamepad = 2 };

namespace PSXTovrelV4 {
// Settings device string to a source: "" and "none" give none, "keyboard" the
// keyboard, anything else a gamepad (trimmed, case-insensitive).
int launcher_source_from_device(const char *text);
}  // namespace PSXTovrelV4

// 1 when PSX_DEV_INPUT is "1", "true", "yes" or "on": player 1 then also
// listens to every gamepad. Read once and cached.
int dev_any_input_enabled();
// Parses a PSX_DEV_INPUT value (what dev_any_input_enabled caches).
int dev_input_value_enabled(const char *value);
