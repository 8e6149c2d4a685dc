#pragma once
// The settings the front end carries between game.toml, settings.toml, the
// environment, the values in force and the launcher's block, one row each
// (settings_table.cpp): the setting (its key, default and range are its
// setting row's, config/settings/setting_rows.h), where its value lands (a
// front-end global or a field of start-up's record), the layers that set it
// and its field in the launcher's block. A value starts at game.toml's
// record's default where game.toml has the setting, else at settings.toml's.
// Start-up's reset, the game.toml, settings.toml and environment layers, the
// launcher's snapshot of the settings in force, the block and the commit of a
// launcher result all walk this one list; what a step does beyond it (the
// Vulkan fallback, the window width's rules, the disc, cards and pads) stays
// with that step. Main thread only.
#include <string>
#include <vector>

#include "config/game/runtime_config.h"
#include "config/settings/user_settings.h"

namespace PSXTovrelV4 {
struct SettingRow;
}
struct StartupState;
struct TovrelLauncherCSettings;

// A hotkey pad code the frame body can match (0, 1..26, 100..111, 1001 and
// above), else `fallback`.
int hotkey_pad_code_or_default(int code, int fallback);

// Every global row back to its initial value.
void settings_table_reset_globals();

// The game.toml layer: each row game.toml sets is written from its record
// (given or not: an absent key carries the record's default).
void settings_table_apply_game(const PSXTovrelV4::RuntimeConfig &rt, StartupState &st);

// The settings.toml layer: each row the file set is written to its target
// (globals through the start-up trace).
void settings_table_apply_file(const PSXTovrelV4::UserSettings &us, StartupState &st);

// The environment switches read after settings.toml: each row's switch, when
// set, replaces the value (a number in the row's range, where its row says so).
void settings_table_apply_switches();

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

// The table's rows, for tests: each row's setting, target and the layers and
// steps that take it.
struct SettingsTableEntry {
    const PSXTovrelV4::SettingRow *setting;
    const char *target;
    bool file, in_force, game, switched, block, mod_owned;
    std::string (*value)(const StartupState &);  // the value in force, as settings.toml writes it
};
std::vector<SettingsTableEntry> settings_table_entries();
