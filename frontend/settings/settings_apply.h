#pragma once
// settings.toml, the environment switches and the writable-state directory
// at start-up, layered over game.toml; then the per-game options file and
// the mods.
#include <filesystem>

#include "config/settings/user_settings.h"
#include "frontend/startup/startup_state.h"

struct CommandLine;

// Loads <program dir>/settings.toml (a broken one is set aside as ".bad" with
// a warning and nothing from it is used), applies it, clears the values mods
// own, applies the environment switches and settles the writable-state
// directory. Returns 0, or 1 when --memcard-dir cannot be created.
int settings_startup(CommandLine &cl, StartupState &st, const std::filesystem::path &exe_dir);

// The steps of settings_startup, for tests.
void settings_apply(const PSXTovrelV4::UserSettings &us, CommandLine &cl, StartupState &st);
void settings_clear_mod_owned();
void settings_apply_env_overrides();
// A --memcard-dir value as a folder: a relative one is taken from the
// program's directory; the result is lexically normalised.
std::filesystem::path cli_state_dir(const std::string &value, const std::filesystem::path &exe_dir);
int settings_settle_state_dir(CommandLine &cl, StartupState &st, const std::filesystem::path &exe_dir);

// With a game.toml in use, arms the per-game options file from the
// game_options.toml beside it.
void game_options_startup(StartupState &st);

// Starts the mod runtime; a failure is reported and start-up goes on without mods.
void mods_startup(const StartupState &st, const std::filesystem::path &exe_dir);
