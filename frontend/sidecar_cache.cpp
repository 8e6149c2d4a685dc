/*
 * Keeps small files beside the program, each caching one path on its first line, and sets the
 * global paths of the two ini files in the same directory.
 */
#include "frontend/sidecar_cache.h"

#include <fstream>

#include "frontend/runtime_paths.h"
#include "platform/psx_atomic_file.h"

namespace fs = std::filesystem;

std::string g_oxu_keybinds_path;
std::string g_oxu_config_ini_path;

fs::path sidecar_cfg_path(const char *argv0, const std::string &name) { return exe_dir_from_argv(argv0) / name; }

// Returns an empty path both when the file cannot be opened and when its first line is empty.
fs::path read_cached_path(const char *argv0, const std::string &name) {
    std::ifstream in(sidecar_cfg_path(argv0, name));
    if (!in)
        return {};
    std::string line;
    std::getline(in, line);
    // getline drops the newline but leaves the carriage return of a CRLF file.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line.empty() ? fs::path() : fs::path(line);
}

void write_cached_path(const char *argv0, const std::string &name, const fs::path &path) {
    psx_write_file_atomic(sidecar_cfg_path(argv0, name), path.string() + "\n");
}

void qe_oxu_set_sidecar_paths(const char *argv0) {
    const fs::path dir = exe_dir_from_argv(argv0 ? argv0 : "");
    g_oxu_keybinds_path = (dir / "keybinds.ini").string();
    g_oxu_config_ini_path = (dir / "config.ini").string();
}
