#pragma once
// The controller views: the Dashboard's player cards (pad picture, pad-mode
// buttons, input source, Configure) and the Controller view (source,
// gamepad profile, deadzone, the PlayStation binding tables, the host
// shortcuts). They start captures and show their state; the frame loop
// stores what a capture takes. Window thread only.
#include <cstdint>

#include "launcher/model/launcher_gamepads.h"

struct LauncherModel;
struct LauncherTheme;

// One entry of a player's source combo.
struct PadSourceEntry {
    char guid[40];
    char name[64];     // "Controller" for an empty or generic name
    int32_t instance;  // launcher pad id, 0 unknown
    bool connected;
    bool taken;  // another visible player uses it: listed disabled
};
constexpr int kPadSourceEntries = 32;

// The gamepads `player`'s combo lists, in order: input.ini's remembered
// profiles (the PlayStation), the player's own pad, then every other
// connected pad; at most kPadSourceEntries. Returns their number.
int controller_source_entries(const LauncherModel *m, int player, const LauncherGamepadState *pads, int count,
                              PadSourceEntry *out);

// The player grid: columns of at least 300 px with `gap` between them (1..n).
int controller_grid_columns(float width, float gap, int players);
float controller_card_width(float width, float gap, int columns);

// The seat the first card's title shows for a netplay-capable game: a valid
// launch record's slot + 1, else the seat of the first lobby member named as
// the player (the block's name, else the session's), else 1.
int controller_netplay_seat(const LauncherModel *m);

// The card's "Analog" button cannot be chosen (a keyboard player of a
// profile without its own pad-mode list).
bool controller_analog_disabled(const LauncherModel *m, int player);
// The card's picture: 0 the plain pad, 1 digital, 2 analog.
int controller_pad_picture(const LauncherModel *m, int player);

// Seconds "Input Profile Saved!" stays after a save.
constexpr double kProfileSavedSeconds = 2.5;

// The width of a PlayStation binding button: 140 px, or what the widest
// capture prompt needs with the frame padding.
float controller_bind_button_width();

void draw_player_panel(LauncherModel *m, const LauncherTheme &th, int player, float width);
void draw_source_selectables(LauncherModel *m, int player);
void draw_controller_config_view(LauncherModel *m, const LauncherTheme &th);
