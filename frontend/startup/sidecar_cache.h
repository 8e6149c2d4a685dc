#pragma once
// The paths remembered beside the executable ("bios.cfg", "disc.cfg"): one
// line holding the path, so a later start needs no dialog. Also the paths of
// the launcher's binding files, which live beside the executable too.
#include <filesystem>
#include <string>

// The launcher's "keybinds.ini" and "config.ini" beside the executable; empty
// until qe_oxu_set_sidecar_paths runs.
extern std::string g_oxu_keybinds_path;
extern std::string g_oxu_config_ini_path;

// The executable folder joined with `name`.
std::filesystem::path sidecar_cfg_path(const char *argv0, const std::string &name);

// The first line of the file without its trailing CR/LF characters; empty
// when the file is missing, unreadable or its first line is empty.
std::filesystem::path read_cached_path(const char *argv0, const std::string &name);

// Replaces the file with the path and one "\n" (an empty path: a lone line
// feed, which reads back as nothing). Written whole or not at all; a failure is
// silent, the next start simply asks again.
void write_cached_path(const char *argv0, const std::string &name, const std::filesystem::path &path);

void qe_oxu_set_sidecar_paths(const char *argv0);
