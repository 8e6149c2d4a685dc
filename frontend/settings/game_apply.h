#pragma once
// game.toml at start-up: where it is looked for, and how its record is handed
// to the front end's globals, the setters of the other subsystems and the
// values main keeps.
#include <filesystem>
#include <optional>

#include "config/game/game_config.h"
#include "frontend/startup/startup_state.h"

struct CommandLine;

// --game as given when absolute; else (or without --game, "game.toml") found
// beside the program or above it. Sets g_active_config_path. None: no game.
std::optional<std::filesystem::path> locate_game_toml(CommandLine &cl, const char *argv0);

// Applies the record in a fixed order (globals, widescreen and device setters,
// overlay floor, kept values). May throw like the loader does.
void game_config_apply(const PSXTovrelV4::GameConfig &cfg, StartupState &st);

// Locates, loads and applies game.toml. Returns 0 (also when there is none:
// one player and the initial values), or 1 after
// "psxtovrel: failed to load --game <path>: <reason>" on stderr.
int game_config_startup(CommandLine &cl, StartupState &st, const char *argv0);

// The key of a disc in the disc tables: the file name of a path (either
// separator) without its last extension, in upper-case ASCII.
std::string disc_table_key(const std::string &path_text);
