#pragma once
// The user settings the front end carries between settings.toml, the values
// in force and the launcher's block, one row each (settings_table.cpp): the
// member of the user-settings record, where its value lands (a front-end
// global or a field of start-up's record), its key in settings.toml and its
// field in the launcher's block. Initial values are the record's own
// defaults. Start-up's reset, the settings.toml layer, the launcher's
// snapshot of the settings in force, the block and the commit of a launcher
// result all walk this one list; what a step does beyond it (the Vulkan
// fallback, the window width's rules, the disc, cards and pads) stays with
// that step. Main thread only.
#include "config/settings/user_settings.h"

struct StartupState;
struct TovrelLauncherCSettings;

// A hotkey pad code the frame body can match (0, 1..26, 100..111, 1001 and
// above), else `fallback`.
int hotkey_pad_code_or_default(int code, int fallback);

// Every global row back to the record's default.
void settings_table_reset_globals();

// The settings.toml layer: each row the file set is written to its target
// (globals through the start-up trace).
void settings_table_apply_file(const PSXTovrelV4::UserSettings &us, StartupState &st);

// The values in force into `us`, every flag raised.
void settings_table_in_force(const StartupState &st, PSXTovrelV4::UserSettings &us);

// A launcher result's settings become the values in force. The first result
// also takes the rows only it commits and clears the mod-owned switches; a
// later one keeps both as they are.
void settings_table_commit(const PSXTovrelV4::UserSettings &us, StartupState &st, bool first);

// The rows the block shows, written to it and read back from it (each read
// raises the row's flag, except the mod-owned ones, copied but never saved).
void settings_table_fill_block(const PSXTovrelV4::UserSettings &us, TovrelLauncherCSettings &blk);
void settings_table_read_block(const TovrelLauncherCSettings &blk, PSXTovrelV4::UserSettings &us);
