#pragma once
// Which host device drives each player, as the settings name it.

// Player input sources.
enum PadPlayerSource : int { kPlayerSourceNone = 0, kPlayerSourceKeyboard = 1, kPlayerSourceGamepad = 2 };

namespace PSXTovrelV4 {
// Settings device string to a source: "" and "none" give none, "keyboard" the
// keyboard, anything else a gamepad (trimmed, case-insensitive).
int launcher_source_from_device(const char *text);
}  // namespace PSXTovrelV4

// The host side of one console port.
struct PlayerInput {
    int source = kPlayerSourceNone;  // PadPlayerSource
    char device_name[40] = {};       // preferred gamepad, as the user typed it; empty: any
    int pad_mode = 1;                // 1 analog, 2 digital
    int deadzone = -1;               // stick dead zone; negative: the shared one
};
extern PlayerInput g_players[4];

// A settings device text onto a port: trimmed and lower-cased, "" and "none"
// give no source, "keyboard" the keyboard, "auto", "gamepad" and "controller"
// any gamepad. Any other text is a gamepad's name: a gamepad source that keeps
// the trimmed text as typed (at most 39 characters) as the preferred device.
void player_input_set_device(PlayerInput &player, const char *text);

// 1 when PSX_DEV_INPUT is "1", "true", "yes" or "on": player 1 then also
// listens to every gamepad. Read once and cached.
int dev_any_input_enabled();
// Sets the cached switch (tests, a developer console); -1 reads the
// environment again at the next query.
void dev_any_input_set(int enabled);
// Parses a PSX_DEV_INPUT value (what dev_any_input_enabled caches).
int dev_input_value_enabled(const char *value);
