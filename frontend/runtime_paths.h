#pragma once
// Where the program finds its files: beside the executable and in the folders
// above it, never the current folder first (game.toml names commands to run).
#include <filesystem>
#include <string>

// The directory of the running program: its own executable link, else the
// directory of $APPIMAGE, else the directory of the absolute argv[0].
std::filesystem::path exe_dir_from_argv(const char *argv0);

// Empty for an empty name. An absolute name: itself when it exists, else
// empty. A relative name: the program directory joined with it when that
// exists, else the nearest ancestor of the program directory that holds it,
// else empty.
std::filesystem::path resolve_existing_runtime_path(const std::string &name, const char *argv0);

// A disc path as it is mounted. A cue sheet stays the cue (all its tracks,
// CD audio included); every path is returned unchanged.
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path &path);

// Writes "<title>: <text>" on stderr for the user.
void launcher_warning(const std::string &title, const std::string &text);
